#pragma once

#include <QString>

// The configuration sections and keys of the program as a whole, with their
// defaults, and the key types. A subsystem declares its own settings in a
// keys header of its own (web/webkeys.h, meter/meterkeys.h).
namespace kelvora::cfg {

struct IntKey { const char *section; const char *key; int def; };
struct BoolKey { const char *section; const char *key; bool def; };
struct TextKey { const char *section; const char *key; const char *def; };

// Communication
inline constexpr IntKey ComPort{"Communication", "ComPort", 1};
inline constexpr IntKey ServerPort{"Communication", "ServerPort", 6001};
inline constexpr IntKey TransmitHistoryData{"Communication", "TransmitHistoryData", 0};
// Address the TCP data server listens on: loopback unless the installation
// opens it up ("0.0.0.0" for all interfaces).
inline constexpr TextKey ServerListenAddress{"Communication", "ServerListenAddress", "127.0.0.1"};
// Most TCP clients served at once; further connections wait until one leaves.
inline constexpr IntKey MaxTcpClients{"Communication", "MaxTcpClients", 64};
// Device path prefix of COM port numbers on systems without COM names.
inline constexpr TextKey PortPathPrefix{"Communication", "PortPathPrefix", "/dev/ttyUSB"};

// Settings
inline constexpr BoolKey DisplayTextInStatusBarEanabled{"Settings", "DisplayTextInStatusBarEanabled", false};
inline constexpr BoolKey ShowDecimal{"Settings", "ShowDecimal", false};
inline constexpr BoolKey ShowLCpeak{"Settings", "ShowLCpeak", false};
inline constexpr BoolKey ChartView{"Settings", "ChartView", false};
inline constexpr BoolKey EarViewIcon{"Settings", "EarViewIcon", true};

// Language: the key is the six characters "|lang|".
inline constexpr TextKey LanguageName{"Language", "|lang|", "English"};

// Application
inline constexpr TextKey Version{"Application", "Version", ""};

// MainDialogPosition
inline constexpr IntKey MainTop{"MainDialogPosition", "Top", 0};
inline constexpr IntKey MainLeft{"MainDialogPosition", "Left", 0};
inline constexpr IntKey MainWidth{"MainDialogPosition", "Width", 1280};
inline constexpr IntKey MainHeight{"MainDialogPosition", "Height", 780};

// ExchangeRate
inline constexpr IntKey ExchangeCurve{"ExchangeRate", "ExchangeCurve", 3};
inline constexpr IntKey CriterionLevel{"ExchangeRate", "CriterionLevel", 90};
inline constexpr IntKey CriterionTime{"ExchangeRate", "CriterionTime", 8};
inline constexpr IntKey SelectedExchangeCurve{"ExchangeRate", "SelectedExchangeCurve", 0};

// Mail: the SMTP account that sends alarm mail. The password is never kept
// here: it comes from KELVORA_SMTP_PASSWORD or the OS credential store.
inline constexpr TextKey MailServer{"Mail", "Server", ""};
inline constexpr IntKey MailPort{"Mail", "Port", 587};
// "starttls" (upgrade on the submission port) or "tls" (TLS from the start).
inline constexpr TextKey MailSecurity{"Mail", "Security", "starttls"};
// Account name; empty: the sender address.
inline constexpr TextKey MailUser{"Mail", "User", ""};
inline constexpr TextKey MailSender{"Mail", "Sender", ""};
inline constexpr TextKey MailSenderName{"Mail", "SenderName", "Kelvora"};
// CA certificates (PEM) the server's certificate is verified against; empty:
// the system's store.
inline constexpr TextKey MailCaFile{"Mail", "CaFile", ""};

// Alarm: how alarm episodes are kept and followed up.
// Latch: an episode stands after its level fell until it is acknowledged.
inline constexpr BoolKey AlarmLatch{"Alarm", "Latch", false};
// Minutes after its start an unacknowledged episode sends one more mail; 0: never.
inline constexpr IntKey AlarmEscalateAfterMinutes{"Alarm", "EscalateAfterMinutes", 0};
// Recipients of that mail; empty: the device's own alarm recipients.
inline constexpr TextKey AlarmEscalateTo{"Alarm", "EscalateTo", ""};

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
