#pragma once

namespace Velkarn
{
// Base of the objects that a SharedMessageQueue holds: the queue destroys
// elements whose concrete type it does not know through this destructor.
class IDynamicObject
{
public:
  virtual ~IDynamicObject() = default;
};
}  // namespace Velkarn
