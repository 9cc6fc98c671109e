#pragma once

#include "base/configkeys.h"

// How the charts draw and what exposure they compute ([Settings],
// [ExchangeRate]).
namespace kelvora::cfg {

inline constexpr BoolKey ShowDecimal{"Settings", "ShowDecimal", false};
inline constexpr BoolKey ShowLCpeak{"Settings", "ShowLCpeak", false};
inline constexpr BoolKey ChartView{"Settings", "ChartView", false};
// ExchangeRate
inline constexpr IntKey ExchangeCurve{"ExchangeRate", "ExchangeCurve", 3};
inline constexpr IntKey CriterionLevel{"ExchangeRate", "CriterionLevel", 90};
inline constexpr IntKey CriterionTime{"ExchangeRate", "CriterionTime", 8};
inline constexpr IntKey SelectedExchangeCurve{"ExchangeRate", "SelectedExchangeCurve", 0};

} // namespace kelvora::cfg
