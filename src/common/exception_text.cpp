/*
 * Describes the exception in flight by rethrowing it and catching it again by type, falling back
 * on the C++ ABI's type information.
 */
#include "common/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

std::string currentExceptionText()
{
    const std::exception_ptr current = std::current_exception();
    if (!current)
        return "no exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Not a std::exception: its type is all there is to tell (GCC's and
        // clang's runtime know it).
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (!type)
            return "unknown exception";
        int status = 0;
        // __cxa_demangle returns a malloc'ed buffer, hence std::free as the deleter. It returns
        // null on failure, and then the mangled name is used.
        std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                    std::free);
        return std::string("exception of type ") + (status == 0 && name ? name.get() : type->name());
    }
}
