#include "platform/runtime/class_registry.h"

#include "platform/io/errors.h"

#include <algorithm>
#include <fmt/format.h>

namespace glyphmill {

namespace {

// One table per process. The program has one thread; the table is not locked.
std::vector<const TClassInfo*>& table()
{
    static std::vector<const TClassInfo*> classes;
    return classes;
}

std::string_view name_of(const TClassInfo& info) { return info.ClassName ? info.ClassName : ""; }

bool same_identifier(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace

const TClassInfo* GetClass(std::string_view ClassName)
{
    for (const TClassInfo* info : table()) {
        if (same_identifier(name_of(*info), ClassName))
            return info;
    }
    return nullptr;
}

const TClassInfo& FindClass(std::string_view ClassName)
{
    if (const TClassInfo* info = GetClass(ClassName))
        return *info;
    throw Error(ErrorCategory::Registry, fmt::format("Class {} not found", ClassName));
}

bool IsClassRegistered(const TClassInfo& AClass)
{
    const auto& classes = table();
    return std::find(classes.begin(), classes.end(), &AClass) != classes.end();
}

// The classes RegisterClass would enter: `AClass` and its ancestors up to the first
// one already registered, TPersistent at most.
std::vector<const TClassInfo*> unregistered_chain(const TClassInfo& AClass)
{
    std::vector<const TClassInfo*> chain;
    for (const TClassInfo* c = &AClass; c && !IsClassRegistered(*c); c = c->Parent) {
        chain.push_back(c);
        if (c == &TPersistent::StaticClass())
            break;
    }
    return chain;
}

const TClassInfo* FindClassConflict(const TClassInfo& AClass)
{
    for (const TClassInfo* c : unregistered_chain(AClass)) {
        if (GetClass(name_of(*c)))
            return c;
    }
    return nullptr;
}

void RegisterClass(const TClassInfo& AClass)
{
    // Checked as a whole before any of it is entered, so a clash leaves the table as
    // it was.
    if (const TClassInfo* clash = FindClassConflict(AClass))
        throw Error(ErrorCategory::Registry, fmt::format("A class named {} already exists", name_of(*clash)));
    auto& classes = table();
    for (const TClassInfo* c : unregistered_chain(AClass))
        classes.push_back(c);
}

void UnRegisterClass(const TClassInfo& AClass)
{
    auto& classes = table();
    classes.erase(std::remove(classes.begin(), classes.end(), &AClass), classes.end());
}

std::vector<const TClassInfo*> RegisteredClasses() { return table(); }

std::unique_ptr<TPersistent> CreateRegisteredClass(std::string_view ClassName)
{
    const TClassInfo& info = FindClass(ClassName);
    if (!info.Create)
        throw Error(ErrorCategory::Registry, fmt::format("Class {} is abstract and cannot be created", name_of(info)));
    return info.Create();
}

} // namespace glyphmill
