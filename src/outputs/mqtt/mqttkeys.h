#pragma once

#include "base/configkeys.h"

// The MQTT publisher's settings ([Mqtt]).
namespace kelvora::cfg {

// Mqtt: the broker every stored second is published to. The password is
// never kept here: it comes from KELVORA_MQTT_PASSWORD or the OS credential
// store.
inline constexpr BoolKey MqttEnabled{"Mqtt", "Enabled", false};
inline constexpr TextKey MqttHost{"Mqtt", "Host", ""};
// 0: 1883, or 8883 with TLS.
inline constexpr IntKey MqttPort{"Mqtt", "Port", 0};
inline constexpr BoolKey MqttTls{"Mqtt", "Tls", false};
// CA certificates (PEM) the broker's certificate is verified against; empty:
// the system's store.
inline constexpr TextKey MqttCaFile{"Mqtt", "CaFile", ""};
inline constexpr TextKey MqttUser{"Mqtt", "User", ""};
// Empty: the computer's host name.
inline constexpr TextKey MqttSite{"Mqtt", "Site", ""};
inline constexpr TextKey MqttTopicPrefix{"Mqtt", "TopicPrefix", "kelvora"};
inline constexpr IntKey MqttBackfillDays{"Mqtt", "BackfillDays", 7};

} // namespace kelvora::cfg
