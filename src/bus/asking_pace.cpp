/*
 * Each silence doubles the asking period up to kSlowestEvery and skips that many rounds less one;
 * an answer resets both.
 */
#include "bus/asking_pace.h"

#include <algorithm>

bool AskingPace::roundBegins() {
    if (m_roundsToSkip == 0) return true;
    --m_roundsToSkip;
    return false;
}

void AskingPace::answered() {
    m_every = 1;
    m_roundsToSkip = 0;
}

void AskingPace::silent() {
    m_every = std::min(m_every * 2, kSlowestEvery);
    m_roundsToSkip = m_every - 1;
}
