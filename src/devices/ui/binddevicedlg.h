#pragma once

#include "base/appenvironment.h"

#include <QDialog>
#include <array>

class QLabel;
class QListWidget;
class QPushButton;

namespace kelvora {

class DevicePanel;
class NetworkConfig;
class TDeviceManager;
class UserPrompts;

// The dialog in which the user binds an Audio Level Indicator to an Audio
// Sampler and breaks such pairs. A bind or unbind reaches the registry and
// the network at once (through the network configuration the link
// provides); the registry is saved when the dialog closes.
class TBindDeviceDlg : public QDialog
{
    Q_OBJECT
public:
    // Rows of each list that can be chosen; rows beyond them are shown with
    // a warning and choose nothing.
    static constexpr int kRowsPerList = 10;

    TBindDeviceDlg(const AppEnvironment &env, TDeviceManager &registry, NetworkConfig &network,
                   DevicePanel &panel, UserPrompts &prompts, QWidget *parent = nullptr);

    QListWidget *audioSamplerList = nullptr;
    QListWidget *audioLevelIndicatorList = nullptr;
    QListWidget *bindedList = nullptr;
    QPushButton *BindButton = nullptr;
    QPushButton *UnBindButton = nullptr;
    QPushButton *OKBtn = nullptr;

    // Handlers and operations, named after their controls and events.
    void FormShow();
    void FormClose();
    void audioSamplerListClick();
    void audioLevelIndicatorListClick();
    void bindedListClick();
    void BindButtonClick();
    void UnBindButtonClick();
    void SetButtons();
    void ResetChoice();
    void FillLists();
    void AddBindingRow(int samplerIndex, int indicatorIndex);
    void AddSamplerRow(int index, const QString &text);
    void AddIndicatorRow(int index, const QString &text);

    // The registry index chosen in each list; -1 when nothing is chosen.
    int chosenSampler() const { return m_samplerChosen ? m_sampler : -1; }
    int chosenIndicator() const { return m_indicatorChosen ? m_indicator : -1; }
    int chosenPair() const { return m_pairChosen ? m_pair : -1; }

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    // The side table of one list: registry index per row, -1 where unmapped.
    using RowTable = std::array<int, kRowsPerList>;
    static bool rowIndex(const QListWidget *list, const RowTable &table, int *index);
    void addRow(QListWidget *list, RowTable &table, int index, const QString &text, const QString &warning);
    QString displayName(int index, bool *ok) const;

    AppEnvironment m_env;
    TDeviceManager &m_registry;
    NetworkConfig &m_network;
    DevicePanel &m_panel;
    UserPrompts &m_prompts;
    RowTable m_samplerRows{}, m_indicatorRows{}, m_pairRows{};
    int m_sampler = -1, m_indicator = -1, m_pair = -1;
    bool m_samplerChosen = false, m_indicatorChosen = false, m_pairChosen = false;
    bool m_filling = false;
    QString m_errorText;
};

} // namespace kelvora
