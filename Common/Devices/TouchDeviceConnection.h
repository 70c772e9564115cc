#pragma once

// A touch device's connection: the device interface it owns once bound,
// pause and resume of that interface, and the enable and pen-state switches
// that reach the sensor through it. Kept apart from CTouchDevice, which owns
// one and whose methods of the same names hand over to it, so that the
// device class holds the tree and the chain rather than the state of one
// sensor link.

#include "Common/Driver/DeviceInterface.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class COrvGeneric;
class CTouchDevice;

class CTouchDeviceConnection {
public:
    explicit CTouchDeviceConnection(CTouchDevice& device_I) : mDevice(device_I) {}
    CTouchDeviceConnection(const CTouchDeviceConnection&) = delete;
    CTouchDeviceConnection& operator=(const CTouchDeviceConnection&) = delete;

    // See CTouchDevice for each of these.
    void Connect(std::unique_ptr<CDeviceInterface> devIf_I);
    void Disconnect();
    // "Connected" off, the interface deleted, "PenEnabled" no longer followed.
    void ReleaseInterface();
    // Reading and HID output: the part of Start every model shares.
    void Start();
    void SwitchToCustomMode();
    void SwitchToHIDMode();
    bool SendSetFeature(const std::vector<uint8_t>& bytes_I);
    bool IsConnected() const;
    std::string GetDevicePath() const;
    bool TDSharesLocationWithDevicePath(const std::string& path_I) const;
    // The interface, null when none is bound; GetDevIf asserts there is one.
    CDeviceInterface* Interface() const { return mDevIf.get(); }
    CDeviceInterface* GetDevIf() const;
    void Pause();
    void Resume();
    bool Paused() const { return mPaused; }

    uint16_t HandleTouchEnabled(COrvGeneric* payload_I);
    uint16_t HandlePenEnabled(COrvGeneric* payload_I);
    uint16_t HandleEnabled(COrvGeneric* payload_I);
    uint16_t HandleHidEnabled(COrvGeneric* payload_I);
    uint16_t HandleSystemProximity(COrvGeneric* payload_I);
    uint16_t HandlePenInRange(COrvGeneric* payload_I);
    uint16_t HandlePenDown(COrvGeneric* payload_I);
    uint16_t HandleSetRejectionStateFromDown(COrvGeneric* payload_I);

    // Whether the rejection state may follow the pen tip rather than its
    // proximity (a setting of the device), and whether it does now.
    bool RejectionFromDownAllowed() const { return mRejectionFromDownAllowed; }
    void AllowRejectionFromDown(bool allowed_I) { mRejectionFromDownAllowed = allowed_I; }
    bool RejectionFromDown() const { return mRejectionFromDown; }

private:
    void SetReportMode(uint8_t mode_I);
    // The rejection state follows pen tip or proximity, by the mode.
    void FollowPenState(bool penState_I);

    CTouchDevice& mDevice;
    std::unique_ptr<CDeviceInterface> mDevIf;
    bool mPaused = false;
    std::string mPausedDevicePath;
    bool mEnableArmed = true;
    bool mSubscriptionsDone = false;
    bool mPenInRange = false;
    bool mPenDown = false;
    bool mRejectionFromDown = false;
    bool mRejectionFromDownAllowed = true;
};
