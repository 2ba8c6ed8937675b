// Text progress meter redrawn in place on standard error.
#pragma once

#include <iosfwd>

class Progress {
public:
    int m_max;      // the meter is full when the count reaches it
    int m_min;      // the count starts here
    int m_current;  // the count so far
    int m_started;  // calendar seconds when counting started

    // Note the order: upper end first.
    Progress(int upper, int lower);
    ~Progress() = default;

    void SetRange(int upper, int lower);
    void Start();
    void Grow(int n);
    bool IsFull() const;
    // Writes 80 backspaces, a 20-character bar, percentage, elapsed and
    // remaining time and the count to standard error.
    void Show() const;
    // The same, to any stream (tests).
    void Show(std::ostream& out) const;
    int GetTime() const;
};
