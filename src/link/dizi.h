#pragma once

#include "link/framelink.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace kelvora {

// Message types on the wire.
namespace dizi {
inline constexpr uint8_t DISCOVER_NETWORK = 0x01;
inline constexpr uint8_t BIND_DEVICE = 0x02;
inline constexpr uint8_t PC_STARTED = 0x04;
inline constexpr uint8_t PC_STOPPED = 0x05;
inline constexpr uint8_t SET_TIME = 0x06;
inline constexpr uint8_t GET_TIME = 0x07;
inline constexpr uint8_t PING_DEVICE = 0x08;
inline constexpr uint8_t APP_DATA = 0x09;
inline constexpr uint8_t SET_CONFIG = 0x0B;
inline constexpr uint8_t FORWARD_CMD = 0x0D;
inline constexpr uint8_t MODE_SWITCH_ON = 0xF0;
inline constexpr uint8_t MODE_SWITCH_OFF = 0xF1;

inline constexpr uint8_t DISCOVER_NETWORK_RESP = 0x81;
inline constexpr uint8_t BIND_DEVICE_RESP = 0x82;
inline constexpr uint8_t GET_BINDING_TABLE_RESP = 0x83;
inline constexpr uint8_t SET_TIME_RESP = 0x86;
inline constexpr uint8_t GET_TIME_RESP = 0x87;
inline constexpr uint8_t PING_DEVICE_RESP = 0x88;
inline constexpr uint8_t APP_DATA_ACK = 0x89;
inline constexpr uint8_t GET_CONFIG_RESP = 0x8A;
inline constexpr uint8_t SET_CONFIG_RESP = 0x8B;
inline constexpr uint8_t FORWARD_CMD_AS = 0x0D;

inline constexpr uint8_t CMD_CALIBRATION = 0xF8;
inline constexpr uint8_t PARAM_ALARM_HIGH = 33;
inline constexpr uint8_t PARAM_ALARM_LOW = 34;
inline constexpr uint16_t BROADCAST = 0xFFFF;
} // namespace dizi

// Receiver of decoded responses: one operation per response type, each
// doing nothing unless a handler overrides it.
class DIZIResp
{
public:
    virtual void DiscoverNetworkResp(uint16_t shortAddress, const uint8_t *longAddress, uint8_t type)
    {
        (void)shortAddress, (void)longAddress, (void)type;
    }
    virtual void BindDeviceResp(uint16_t shortAddress, uint8_t result) { (void)shortAddress, (void)result; }
    virtual void GetBindingTableResp(uint16_t shortAddress, uint16_t bound) { (void)shortAddress, (void)bound; }
    virtual void SetTimeResp(uint8_t result) { (void)result; }
    virtual void GetTimeResp(uint32_t time) { (void)time; }
    virtual void PingDeviceResp(uint16_t shortAddress) { (void)shortAddress; }
    virtual void AppData(uint16_t shortAddress, const uint8_t *data, int length)
    {
        (void)shortAddress, (void)data, (void)length;
    }
    virtual void AppDataAck(uint16_t shortAddress, uint8_t result) { (void)shortAddress, (void)result; }
    virtual void GetConfigResp(uint16_t shortAddress, uint8_t parameter, uint16_t value)
    {
        (void)shortAddress, (void)parameter, (void)value;
    }
    virtual void SetConfigResp(uint16_t shortAddress, uint8_t result) { (void)shortAddress, (void)result; }
    virtual void ReservedResp() {}
    virtual void ForwardCmdAS(int16_t value1, int16_t value2, int16_t value3)
    {
        (void)value1, (void)value2, (void)value3;
    }

protected:
    ~DIZIResp() = default;
};

// The PC's end of the DIZI protocol: builds request bodies and sends them on
// the frame link channel; holds the handler that receives responses.
// Requests are fire and forget.
class DIZI
{
public:
    explicit DIZI(FrameLink &link) : m_link(link) {}

    void setChannel(int channel) { m_channel = channel; }
    int channel() const { return m_channel; }
    void setResponseHandler(DIZIResp *handler) { m_handler = handler ? handler : &m_default; }
    DIZIResp &responseHandler() const { return *m_handler; }

    // Every frame received, as it came, for tracing; hexText() spells it
    // out (" %02X" per byte).
    void setTrace(std::function<void(const uint8_t *, int)> trace) { m_trace = std::move(trace); }
    static QString hexText(const uint8_t *bytes, int length);

    void DiscoverNetwork();
    void BindDevice(uint16_t device, uint16_t partner);
    void PCStarted();
    void PCStopped();
    void SetTime(uint32_t secondsSince1970);
    void GetTime();
    void PingDevice(uint16_t shortAddress);
    void ApplicationData(uint16_t shortAddress, const uint8_t *data, int length);
    void SetConfig(uint16_t shortAddress, uint8_t parameter, uint16_t value);
    void ForwardCmd(int length, uint8_t command, const uint8_t *data);
    void ModeSwitch(bool on);
    void SetForwardAddress(uint16_t a) { m_forward = a; }
    uint16_t GetForwardAddress() const { return m_forward; }

    // Receive entry: the body of a checked frame without its check byte. The
    // buffer must have room for one byte more (the check byte's place).
    void Receive(uint8_t *bytes, int length);
    // Decodes one body and calls the response handler. Bodies shorter than
    // their type's layout are dropped.
    void Dispatch(const uint8_t *bytes, int length);

    // Frame callback of the channel: passes frames whose XOR is 0 on.
    void CheckFrame(uint8_t *bytes, int count);

private:
    void Send(const uint8_t *body, int length);

    uint16_t m_forward = 0;
    FrameLink &m_link;
    int m_channel = 0;
    struct DefaultResp : DIZIResp {} m_default;
    DIZIResp *m_handler = &m_default;
    std::function<void(const uint8_t *, int)> m_trace;
};

} // namespace kelvora
