#pragma once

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
