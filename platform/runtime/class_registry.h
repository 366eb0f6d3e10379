// The class registry: the name-to-class table through which a class is found and
// created from its name alone, as a host that reads class names from a file does.
#pragma once

#include "platform/runtime/persistent.h"

#include <memory>
#include <string_view>
#include <vector>

namespace glyphmill {

/// Enters `AClass` and its ancestors, up to and including TPersistent, stopping at
/// the first one already there. Names compare as the design's identifiers do,
/// ignoring ASCII case. Throws Error(Registry, "A class named NAME already exists")
/// when a different class of the same name is registered; the table is then left
/// as it was (no ancestor is entered either).
void RegisterClass(const TClassInfo& AClass);

/// What would make RegisterClass(AClass) fail: `AClass`, or the ancestor it would
/// enter, whose name another registered class already has; null when nothing would.
[[nodiscard]] const TClassInfo* FindClassConflict(const TClassInfo& AClass);

/// Removes `AClass` (not its ancestors); a class that is not registered is ignored.
void UnRegisterClass(const TClassInfo& AClass);

/// The registered class of that name, or null.
[[nodiscard]] const TClassInfo* GetClass(std::string_view ClassName);

/// The registered class of that name; throws Error(Registry, "Class NAME not found").
[[nodiscard]] const TClassInfo& FindClass(std::string_view ClassName);

[[nodiscard]] bool IsClassRegistered(const TClassInfo& AClass);

/// The registered classes in the order they were entered.
[[nodiscard]] std::vector<const TClassInfo*> RegisteredClasses();

/// Creates an object of the registered class `ClassName`. Throws Error(Registry)
/// when the class is unknown or abstract.
[[nodiscard]] std::unique_ptr<TPersistent> CreateRegisteredClass(std::string_view ClassName);

} // namespace glyphmill
