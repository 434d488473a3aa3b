#pragma once

#include <new>
#include <string>

// The error classes of the layer. Everything it raises is an Exception, so the
// top level can tell the errors it knows from anything else that escapes.
class Exception {
public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  Exception(const Exception &) = default;
  Exception &operator=(const Exception &) = default;
  virtual ~Exception() = default;

  std::string Message;
};

// A system resource (a timer, for instance) cannot be had.
class EOutOfResources : public Exception {
  using Exception::Exception;
};

// A resource is not linked into the executable.
class EResNotFound : public Exception {
  using Exception::Exception;
};

// A form description cannot be read.
class EReadError : public Exception {
  using Exception::Exception;
};

// A form description names a component class the layer does not have.
class EClassNotFound : public Exception {
  using Exception::Exception;
};

// Memory ran out. The layer raises it for every allocation that finds none,
// as the VCL's memory manager does. It is a std::bad_alloc as well, so that
// what catches the standard's error for a failed allocation still catches
// it. Its message fits in the string's own buffer (up to 15 characters in
// libstdc++ and Microsoft's library, 22 in libc++), and so does the error
// box's text made from it: raising and showing it allocate nothing more.
class EOutOfMemory : public Exception, public std::bad_alloc {
public:
  EOutOfMemory() : Exception("Out of memory") {}
  const char *what() const noexcept override { return "Out of memory"; }
};
