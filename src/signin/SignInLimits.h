#pragma once

// How long the sign-in waits, and how much it takes in. The times are a seam:
// tests shorten them instead of waiting minutes.
namespace SignInLimits {

// A token answer is a few kilobytes; more is not one.
inline constexpr qint64 MaxAnswerBytes = 64 * 1024;
// The browser's request line and headers; a real one is well under this.
inline constexpr qint64 MaxRequestBytes = 8 * 1024;

struct Times {
    int answerMs = 60 * 1000;      // the whole token answer, first byte to last
    int browserMs = 5 * 60 * 1000; // the user in the browser, up to the redirect
    int requestMs = 10 * 1000;     // one connection to the listener, to its request's end
};

inline Times& times() {
    static Times current;
    return current;
}

} // namespace SignInLimits
