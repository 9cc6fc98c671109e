#pragma once

namespace kelvora::map {

// The colour of a sampler on the map.
enum class LevelColour {
    Green,   // below the low threshold
    Yellow,  // at or above the low threshold
    Red,     // the high threshold reached by enough consecutive levels
    Unrated, // a level, but no thresholds known for the sampler
    Silent,  // no level now: quiet, never heard, or Kelvora not reachable
};

// The colour rule of Kelvora's ears, step by step: each live level is
// compared with the two whole-dB thresholds; levels at or above the high
// threshold are counted, and the colour turns red once `highCount`
// consecutive ones have been seen. A level below the high threshold resets
// the count; silence does not. A sampler whose thresholds are both 0 has none.
class EarColourRule
{
public:
    void setThresholds(int low, int high, int highCount)
    {
        m_low = low;
        m_high = high;
        m_highCount = highCount;
    }
    int low() const { return m_low; }
    int high() const { return m_high; }
    int highCount() const { return m_highCount; }
    int counter() const { return m_counter; }

    LevelColour step(double level)
    {
        // Low and high both 0, as a new device has: Kelvora raises no
        // alarm for it and shows its ear as having no thresholds.
        if (m_low == 0 && m_high == 0) {
            m_counter = 0;
            return LevelColour::Unrated;
        }
        LevelColour colour = LevelColour::Green;
        if (level >= m_low)
            colour = LevelColour::Yellow;
        if (level >= m_high) {
            if (m_counter < kCounterLimit)
                ++m_counter;
            if (m_counter >= m_highCount)
                colour = LevelColour::Red;
        } else {
            m_counter = 0;
        }
        return colour;
    }

private:
    static constexpr int kCounterLimit = 1 << 30;

    int m_low = 0;
    int m_high = 0;
    int m_highCount = 1;
    int m_counter = 0;
};

} // namespace kelvora::map
