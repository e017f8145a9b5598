#pragma once
// How often the bus window asks one module. A module that stops answering costs a whole
// time-out each time it is asked; asked every round, it would hold up every round by that
// much. So after each silence it is asked only every 2nd round, then every 4th, 8th, up to every
// kSlowestEvery-th; its first answer (or a damaged one: something is there) brings it back to
// every round.
class AskingPace {
public:
    static constexpr int kSlowestEvery = 16;

    // A round begins: whether this module is asked in it.
    bool roundBegins();
    void answered();
    void silent();

    // It is asked every this many rounds.
    int every() const { return m_every; }

private:
    int m_every = 1;
    int m_roundsToSkip = 0;
};
