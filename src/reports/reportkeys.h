#pragma once

#include "base/configkeys.h"

// The reports' settings ([Report]).
namespace kelvora::cfg {

// Report: daily reports of the samplers' levels.
// The site named in the reports' headers; empty: the data folder's name.
inline constexpr TextKey ReportSite{"Report", "Site", ""};
// Bounds of day, evening and night (whole hours; night runs into the next day).
inline constexpr IntKey ReportDayStart{"Report", "DayStart", 7};
inline constexpr IntKey ReportEveningStart{"Report", "EveningStart", 19};
inline constexpr IntKey ReportNightStart{"Report", "NightStart", 23};
// The workplace section (LEX,8h and dose): "" none, "all", or device names
// and long addresses separated by commas; over the shift ShiftStart–ShiftEnd.
inline constexpr TextKey ReportExposureDevices{"Report", "ExposureDevices", ""};
inline constexpr TextKey ReportShiftStart{"Report", "ShiftStart", "08:00"};
inline constexpr TextKey ReportShiftEnd{"Report", "ShiftEnd", "16:00"};
// The daily mail: yesterday's report of all samplers, at MailTime, to MailTo
// (addresses separated by commas).
inline constexpr BoolKey ReportMailDaily{"Report", "MailDaily", false};
inline constexpr TextKey ReportMailTime{"Report", "MailTime", "07:30"};
inline constexpr TextKey ReportMailTo{"Report", "MailTo", ""};
// The day whose daily mail went out (or was tried) last, so that a restart
// does not send it again.
inline constexpr TextKey ReportMailedDay{"Report", "MailedDay", ""};

} // namespace kelvora::cfg
