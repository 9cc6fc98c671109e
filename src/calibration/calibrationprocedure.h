#pragma once

#include "base/appenvironment.h"
#include "base/ttimer.h"
#include "calibration/calibrationhistory.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

namespace kelvora {

class CalibrationOperations;

// The calibration of one sampler against a 94.0 dB calibrator, as the
// calibration dialog runs it: reads the sampler's values, measures the
// level the sampler reports in calibration mode, corrects the values by a
// damped step and measures again, until the mean of nine levels is within
// 0.15 dB of 94.0; then the values are stored. The dialog drives it with
// its buttons and shows what changed() announces.
class CalibrationProcedure : public QObject
{
    Q_OBJECT
public:
    static constexpr float kReference = 94.0f;
    static constexpr double kWindow = 0.15;
    static constexpr int kMaxCorrections = 10;
    static constexpr int kSkip = 2;
    static constexpr int kRemaining = 10;
    static constexpr int kNoLevelMs = 10000;

    // The step shown: |S1| idle, |S2| started, |S3| measuring, |S4| correcting.
    enum class Step { Idle = 1, Started = 2, Measuring = 3, Correcting = 4 };

    CalibrationProcedure(const AppEnvironment &env, CalibrationOperations &ops, QObject *parent = nullptr);
    ~CalibrationProcedure() override;

    // Showing the dialog: texts read, sampler list filled, first selected,
    // step |S1|.
    void show();
    void select(int index);
    void start();
    // The Stop button: ends a running calibration with |S11|.
    void stop();
    // The Default button.
    void defaults();
    // OK, or the dialog closing in any other way.
    void close();

    // A sample of the marked device, its level as received.
    void sample(int mode, float laeq);
    void NoLAeqReceivedTimerTimer();

    TTimer NoLAeqReceivedTimer;

    // What the dialog shows.
    const QStringList &samplerNames() const { return m_names; }
    int selected() const { return m_selected; }
    Step step() const { return m_step; }
    bool measuringDimmed() const { return m_dimmed; }
    int remaining() const { return m_remaining; }
    int corrections() const { return m_corrections; }
    int count() const { return m_count; }
    // The last level received, "" before the first.
    QString levelText() const { return m_level; }
    bool stopEnabled() const { return m_stopEnabled; }
    bool samplerListEnabled() const { return !m_stopEnabled; }
    bool running() const { return m_active; }
    bool hasResult() const { return m_hasResult; }
    CalibrationResult result() const { return m_result; }
    // "<|S6| text> <message>", and whether it is shown in red.
    QString resultText() const;
    bool resultIsError() const { return m_hasResult && m_result != CalibrationResult::Success; }
    QString stepText(Step s) const;
    QString resultCaption() const { return m_s6; }
    QString messageOf(CalibrationResult r) const;

    // The deviation from 94.0 dB of a sum of levels over a number of them,
    // whether it lies within the window, and the correction it calls for
    // (0.1 dB units).
    static double deviation(double sum, int summed);
    static bool withinWindow(double d);
    static int correctionOf(double d);

Q_SIGNALS:
    void changed();
    // A run has ended (after its history line was written).
    void runFinished(const CalibrationRun &run);

private:
    void resetState();
    void evaluate();
    void halt();
    void finishRun(CalibrationResult r);
    void showResult(CalibrationResult r);
    QString text(const char *keyed) const;

    AppEnvironment m_env;
    CalibrationOperations &m_ops;
    QStringList m_names;
    QString m_s[5]; // |S1| |S2| |S3| |S4| |S6|
    QString m_s6;
    QString m_messages[5];
    int m_selected = 0;
    int m_runIndex = 0;
    int m_skip = kSkip;
    int m_remaining = kRemaining;
    int m_count = 0;
    double m_sum = 0.0;
    int m_corrections = 0;
    Step m_step = Step::Idle;
    bool m_dimmed = false;
    QString m_level;
    bool m_stopEnabled = false;
    bool m_active = false;
    bool m_noLevel = false;
    bool m_hasResult = false;
    CalibrationResult m_result = CalibrationResult::Stopped;
    double m_lastMean = 0.0;
    QDateTime m_started;
};

} // namespace kelvora
