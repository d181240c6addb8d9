// Guessing through the agent (unlock passwords, token PINs): after a failed
// attempt, further attempts are refused unheard for a delay that starts at
// 0.1 s and doubles with each further failure up to 5 s. The agent does not
// wait: a refusal is immediate, and every other request and client is
// served meanwhile.
#pragma once

class FailureThrottle {
public:
    // The milliseconds the next attempt must still wait; 0 when it may be
    // tried now.
    long wait_ms() const;
    // Counts a failed attempt; returns the delay before the next one.
    long failed();
    void succeeded() { failures_ = 0; }
    unsigned failures() const { return failures_; }

private:
    unsigned failures_ = 0;
    long refused_until_ms_ = 0;
};
