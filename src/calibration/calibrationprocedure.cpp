/*
 * Runs a calibration from the levels passed to sample(). After some skipped levels it averages a
 * batch, and evaluate() then stores the values, gives up, or sends a correction and starts a new
 * batch. m_active means that a run is open and still owes its runFinished signal, while
 * m_stopEnabled means that it can be stopped and blocks a new start or selection. The two differ
 * after the no-level timeout, when the run stays open and goes on if levels return. The changed()
 * signal reports new display state.
 */
#include "calibration/calibrationprocedure.h"

#include "base/clock.h"
#include "base/ttranslate.h"
#include "calibration/calibrationoperations.h"

#include <cmath>

namespace kelvora {

namespace {

const char *const kSection = "CalibrationDialog";

// Texts of the language file's section, with these when it has none.
const char *const kStepTexts[5] = {
    "|S1|1. Select Audio Sampler to calibrate and Press start",
    "|S2|2. Calibration Started",
    "|S3|3. Do measurement",
    "|S4|4. Change Calibration Value",
    "|S6|6. Calibration result:",
};

const char *const kResultTexts[5] = {
    "|S7|Calibration succeeded.",
    "|S9|Calibration failed: no match after 10 corrections.",
    "|S10|No level received from the Audio Sampler.",
    "|S11|Calibration stopped by the user.",
    "|S12|The Audio Sampler left calibration mode.",
};

// The slots follow the order of kResultTexts, so a new result needs a text there and its matching
// slot here. A value outside the enum shows the text for stopped.
int resultSlot(CalibrationResult r)
{
    switch (r) {
    case CalibrationResult::Success: return 0;
    case CalibrationResult::Failed: return 1;
    case CalibrationResult::NoLevel: return 2;
    case CalibrationResult::Stopped: return 3;
    case CalibrationResult::ModeLeft: return 4;
    }
    return 3;
}

} // namespace

CalibrationProcedure::CalibrationProcedure(const AppEnvironment &env, CalibrationOperations &ops, QObject *parent)
    : QObject(parent),
      NoLAeqReceivedTimer(QStringLiteral("NoLAeqReceivedTimer"), kNoLevelMs, false, this),
      m_env(env),
      m_ops(ops)
{
    NoLAeqReceivedTimer.setOnTimer([this] { NoLAeqReceivedTimerTimer(); });
    for (int i = 0; i < 5; ++i) {
        m_s[i] = text(kStepTexts[i]);
        m_messages[i] = text(kResultTexts[i]);
    }
    m_s6 = m_s[4];
}

CalibrationProcedure::~CalibrationProcedure() = default;

// A lookup that hands back its own argument counts as not found. The key is then cut off, so
// "|S2|2. Calibration Started" is shown as "2. Calibration Started".
QString CalibrationProcedure::text(const char *keyed) const
{
    const QString fallback = QString::fromUtf8(keyed);
    const QString found = TTranslate(m_env).Lookup(QString::fromLatin1(kSection), fallback);
    // Not in the file: the text after the key.
    if (found == fallback)
        return fallback.mid(TTranslate::keyOf(fallback).size());
    return found;
}

// Prepares the display for a fresh dialog and takes a copy of the device names, which select()
// checks against. It does not end a run: m_active, the timer and the mark stay as they are, and
// close() is what clears them.
void CalibrationProcedure::show()
{
    // The result texts are read each time the dialog is shown.
    for (int i = 0; i < 5; ++i) {
        m_s[i] = text(kStepTexts[i]);
        m_messages[i] = text(kResultTexts[i]);
    }
    m_s6 = m_s[4];
    m_names.clear();
    for (int i = 0; i < m_ops.samplerCount(); ++i)
        m_names << m_ops.sampler(i).name;
    m_selected = 0;
    m_step = Step::Idle;
    m_dimmed = false;
    m_level.clear();
    m_hasResult = false;
    m_stopEnabled = false;
    resetState();
    m_corrections = 0;
    Q_EMIT changed();
}

void CalibrationProcedure::select(int index)
{
    if (index < 0 || index >= m_names.size() || m_stopEnabled)
        return;
    m_selected = index;
    Q_EMIT changed();
}

// Used at the start and after each correction, so every batch begins with its own skipped levels.
void CalibrationProcedure::resetState()
{
    m_skip = kSkip;
    m_remaining = kRemaining;
    m_count = 0;
    m_sum = 0.0;
}

void CalibrationProcedure::start()
{
    if (m_selected < 0 || m_selected >= m_ops.samplerCount() || m_stopEnabled)
        return;
    // A run that is still marked (after |S10|) ends before the next begins.
    if (m_active)
        finishRun(m_noLevel ? CalibrationResult::NoLevel : CalibrationResult::Stopped);
    m_stopEnabled = true;
    m_step = Step::Started;
    m_dimmed = false;
    m_hasResult = false;
    m_level.clear();
    // Off and on again, so that the wait for a level starts afresh.
    NoLAeqReceivedTimer.setEnabled(false);
    NoLAeqReceivedTimer.setEnabled(true);
    resetState();
    m_corrections = 0;
    m_lastMean = 0.0;
    m_noLevel = false;
    m_active = true;
    // The run keeps its own index: after the no-level timeout another device may be selected while
    // this run is still open.
    m_runIndex = m_selected;
    m_started = Clock::now();
    Q_EMIT changed();
    // The calls to m_ops come last, so whatever they set off finds the new run's state complete.
    m_ops.markCalibrating(true, m_runIndex);
    m_ops.requestValues(m_runIndex);
}

// Takes the run off the device but leaves m_active set, so finishRun() must follow for the run to
// be reported.
void CalibrationProcedure::halt()
{
    m_ops.markCalibrating(false, m_runIndex);
    NoLAeqReceivedTimer.setEnabled(false);
    m_stopEnabled = false;
}

void CalibrationProcedure::stop()
{
    // After the no-level timeout m_stopEnabled is false but the run is still open, and it can be
    // ended here.
    if (!m_active && !m_stopEnabled)
        return;
    // The history keeps that no level came; the button shows |S11|.
    const CalibrationResult ended = m_noLevel ? CalibrationResult::NoLevel : CalibrationResult::Stopped;
    halt();
    m_hasResult = true;
    m_result = CalibrationResult::Stopped;
    finishRun(ended);
    Q_EMIT changed();
}

void CalibrationProcedure::defaults()
{
    // A running calibration would otherwise wait for samples that no
    // longer come.
    if (m_active) {
        halt();
        showResult(CalibrationResult::Stopped);
    } else {
        m_ops.markCalibrating(false, m_selected);
    }
    // Comes after the run was reported, so the defaults do not appear as that run's final values.
    m_ops.defaultValues(m_selected);
    Q_EMIT changed();
}

void CalibrationProcedure::close()
{
    if (m_active) {
        halt();
        finishRun(m_noLevel ? CalibrationResult::NoLevel : CalibrationResult::Stopped);
    } else {
        m_ops.markCalibrating(false, m_selected);
        NoLAeqReceivedTimer.setEnabled(false);
        m_stopEnabled = false;
    }
    Q_EMIT changed();
}

void CalibrationProcedure::sample(int mode, float laeq)
{
    if (!m_active)
        return;
    if (mode != 1) {
        // A level that was on its way before the sampler was switched over
        // for the read: not a sign that it left calibration mode.
        if (m_ops.valuesPending())
            return;
        halt();
        showResult(CalibrationResult::ModeLeft);
        Q_EMIT changed();
        return;
    }
    m_level = QString::number(static_cast<double>(laeq), 'f', 1);
    // Skipped levels are displayed dimmed, but they neither count nor restart the no-level wait.
    if (m_skip > 0) {
        --m_skip;
        m_dimmed = true;
        if (m_step < Step::Measuring)
            m_step = Step::Measuring;
        Q_EMIT changed();
        return;
    }
    if (m_noLevel && !m_stopEnabled) {
        // Levels again after |S10|: the calibration goes on.
        m_noLevel = false;
        m_hasResult = false;
        m_stopEnabled = true;
    }
    ++m_count;
    NoLAeqReceivedTimer.setEnabled(false);
    NoLAeqReceivedTimer.setEnabled(true);
    m_step = Step::Measuring;
    m_dimmed = false;
    --m_remaining;
    // The first two counted levels stay out of the sum. The eleventh leads to evaluate() with
    // levels 3 to 11 added up: nine values, matching its divisor m_count - 2 = 9.
    if (m_count > 2)
        m_sum += static_cast<double>(laeq);
    if (m_count <= 10) {
        Q_EMIT changed();
        return;
    }
    m_step = Step::Correcting;
    evaluate();
    Q_EMIT changed();
}

// Positive when the mean lies below the reference, so the values then have to rise. The number of
// summed levels must not be 0.
double CalibrationProcedure::deviation(double sum, int summed)
{
    return static_cast<double>(static_cast<float>(kReference - sum / summed));
}

bool CalibrationProcedure::withinWindow(double d)
{
    // Levels arrive as floats, so a mean of 93.85 may come out a few
    // millionths beyond the window; real means lie at least 0.004 dB from it.
    return std::fabs(d) <= kWindow + 1e-4;
}

// Takes 80 percent of the deviation in steps of 0.1 dB, so a correction aims short of the
// reference rather than past it. 0.5 dB gives 4 steps; -0.3 dB gives -2.4, cut to -2.
int CalibrationProcedure::correctionOf(double d)
{
    const double steps = d * 0.8 * 10.0;
    // Truncated toward zero, without letting 2.0 come out as 1.9999999.
    return static_cast<int>(std::trunc(steps + (steps > 0 ? 1e-6 : -1e-6)));
}

void CalibrationProcedure::evaluate()
{
    const double d = deviation(m_sum, m_count - 2);
    m_lastMean = kReference - d;
    if (withinWindow(d)) {
        NoLAeqReceivedTimer.setEnabled(false);
        m_ops.storeValues(m_runIndex);
        m_ops.markCalibrating(false, m_runIndex);
        m_stopEnabled = false;
        showResult(CalibrationResult::Success);
        return;
    }
    // Tested after the window, so the batch measured with the last allowed correction can still
    // succeed.
    if (m_corrections >= kMaxCorrections) {
        halt();
        showResult(CalibrationResult::Failed);
        return;
    }
    // Starts a new batch with its skip, because levels measured before the correction must not
    // enter the next mean.
    resetState();
    ++m_corrections;
    m_ops.adjustValues(m_runIndex, correctionOf(d));
}

void CalibrationProcedure::NoLAeqReceivedTimerTimer()
{
    // The mark and the timer stay: levels that come again go on counting.
    m_noLevel = true;
    m_stopEnabled = false;
    m_hasResult = true;
    m_result = CalibrationResult::NoLevel;
    Q_EMIT changed();
}

void CalibrationProcedure::showResult(CalibrationResult r)
{
    m_hasResult = true;
    m_result = r;
    m_stopEnabled = false;
    finishRun(r);
}

void CalibrationProcedure::finishRun(CalibrationResult r)
{
    if (!m_active)
        return;
    // Cleared before the signal goes out, so a run is reported once even if a slot calls stop() or
    // close().
    m_active = false;
    m_noLevel = false;
    CalibrationRun run;
    const CalibrationSampler s = m_ops.sampler(m_runIndex);
    run.longAddress = s.longAddress;
    run.name = s.name;
    run.started = m_started;
    run.finished = Clock::now();
    // The values are read from m_ops at this moment, so callers must finish the run before they
    // change them. Without valuesKnown, before and after carry no meaning.
    run.valuesKnown = m_ops.valuesKnown();
    run.before = m_ops.readValues();
    run.after = m_ops.currentValues();
    run.corrections = m_corrections;
    run.result = r;
    run.lastMean = m_lastMean;
    Q_EMIT runFinished(run);
}

QString CalibrationProcedure::stepText(Step s) const
{
    // Steps are numbered from 1 and the texts from 0.
    return m_s[static_cast<int>(s) - 1];
}

QString CalibrationProcedure::messageOf(CalibrationResult r) const
{
    return m_messages[resultSlot(r)];
}

QString CalibrationProcedure::resultText() const
{
    // Without a result only the heading of the result line is shown.
    if (!m_hasResult)
        return m_s6;
    return m_s6 + QLatin1Char(' ') + messageOf(m_result);
}

} // namespace kelvora
