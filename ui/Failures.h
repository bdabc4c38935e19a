// What the error display says about a failure that escaped the program's own code.
#pragma once

#include <QString>
#include <cstdint>
#include <exception>

// A failure as the error display shows it: the outermost failure's kind, message and address, and
// the message of the innermost failure it wraps.
struct TDisplayedFailure {
  QString kind;                // the failure's class name, e.g. "EIdSocketError"
  QString message;             // its own message
  QString innermostMessage;    // the message of the innermost nested failure that has one
  std::uintptr_t address = 0;  // where it was raised (0 when unknown)
};

// Reads kind, messages and address of a caught failure. Nested failures (std::nested_exception)
// are followed to the innermost one.
TDisplayedFailure DescribeFailure(std::exception_ptr failure);

// The text of the "Error" box: the message, with "." appended when its last character's code lies
// above that of "." (0x2E).
QString ErrorBoxText(const QString& message);

// The text of the "Application Error" box for a failure that ended start-up:
// "Exception <kind> in module <module> at <8 hex digits>." CR LF <message>["."] CR LF,
// the "." added when the message is not empty and does not already end with one.
QString ApplicationErrorText(const TDisplayedFailure& failure, const QString& moduleName);
