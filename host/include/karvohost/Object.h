// Base of everything an OBJHANDLE can name: celestial bodies and vessels.
#pragma once

#include <string>

#include "OrbiterAPI.h"

namespace karvo::host {

class Object {
public:
    enum class Kind { Body, Vessel };

    Object(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    virtual ~Object() = default;

    Kind kind() const { return kind_; }
    const std::string& name() const { return name_; }
    OBJHANDLE handle() { return reinterpret_cast<OBJHANDLE>(this); }
    static Object* fromHandle(OBJHANDLE h) { return reinterpret_cast<Object*>(h); }

private:
    Kind kind_;
    std::string name_;
};

}  // namespace karvo::host
