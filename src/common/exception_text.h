#pragma once
// What the exception being handled is, for a thread's last handler, which
// must not let anything escape (that would end the program) but must not
// drop what it caught either.

#include <string>

// Inside a catch block: the exception's what() for a std::exception, else
// its type's name ("exception of type Foo"); "unknown exception" when the
// runtime cannot tell.
std::string currentExceptionText();
