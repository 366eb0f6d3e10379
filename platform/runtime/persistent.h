// The persistent-object base: run-time class descriptors, published properties
// that a host reads and sets by name, and Assign.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace glyphmill {

class TPersistent;

/// A class descriptor: the run-time stand-in for a class reference with a virtual
/// constructor. `Create` is null for abstract classes.
struct TClassInfo {
    const char* ClassName;
    const TClassInfo* Parent;
    std::unique_ptr<TPersistent> (*Create)();

    /// True when this class is `other` or derives from it.
    [[nodiscard]] bool InheritsFrom(const TClassInfo& other) const
    {
        for (const TClassInfo* c = this; c; c = c->Parent) {
            if (c == &other)
                return true;
        }
        return false;
    }
};

/// What kind of value a published property holds, for messages and listings.
enum class TPropertyKind { Integer, Boolean, String, Enumeration, Color, Strings };

/// One published property: its name, kind, the names of an enumeration's values,
/// and accessors that convert from and to text. `Set` throws Error(Convert) for a
/// value it cannot take.
struct TPropertyInfo {
    std::string Name;
    TPropertyKind Kind;
    std::vector<std::string> EnumNames;
    std::function<std::string()> Get;
    std::function<void(const std::string&)> Set;
};

using TPropertyList = std::vector<TPropertyInfo>;

class TPersistent {
public:
    virtual ~TPersistent() = default;

    static const TClassInfo& StaticClass();
    [[nodiscard]] virtual const TClassInfo& ClassType() const { return StaticClass(); }
    [[nodiscard]] std::string ClassName() const { return ClassType().ClassName; }

    /// The platform default: fails with "Cannot assign a %s to a %s".
    virtual void Assign(const TPersistent& source);

    /// Appends the published properties, base classes first. Nested objects appear
    /// with dotted names ("Properties.Title").
    virtual void DescribeProperties(TPropertyList& list);

    /// Sets a published property by name. Throws Error(Convert) for an unknown name or
    /// a value the property cannot take.
    void SetPropertyByName(const std::string& name, const std::string& value);
    [[nodiscard]] std::string GetPropertyByName(const std::string& name);
    [[nodiscard]] TPropertyList PublishedProperties();
};

/// Text conversions shared by the property tables.
[[nodiscard]] std::int32_t ParseInteger(const std::string& name, const std::string& text);
[[nodiscard]] bool ParseBoolean(const std::string& name, const std::string& text);
[[nodiscard]] std::uint32_t ParseColor(const std::string& name, const std::string& text);
[[nodiscard]] std::size_t ParseEnumeration(
    const std::string& name, const std::string& text, const std::vector<std::string>& names);

/// Adds an integer, Boolean or string member as a published property.
void PublishInteger(TPropertyList& list, const std::string& name, std::int32_t& member);
void PublishBoolean(TPropertyList& list, const std::string& name, bool& member);
void PublishString(TPropertyList& list, const std::string& name, std::string& member);
void PublishColor(TPropertyList& list, const std::string& name, std::uint32_t& member);
void PublishStrings(TPropertyList& list, const std::string& name, std::vector<std::string>& member);

/// Adds an enumeration member published under the names of its values.
template<typename Enum>
void PublishEnumeration(TPropertyList& list, const std::string& name, Enum& member, std::vector<std::string> names)
{
    TPropertyInfo info;
    info.Name = name;
    info.Kind = TPropertyKind::Enumeration;
    info.EnumNames = names;
    info.Get = [&member, names] {
        auto index = static_cast<std::size_t>(member);
        return index < names.size() ? names[index] : std::to_string(index);
    };
    info.Set = [&member, name, names](const std::string& text) {
        member = static_cast<Enum>(ParseEnumeration(name, text, names));
    };
    list.push_back(std::move(info));
}

/// Declares the class descriptor members of a class; define them with
/// GLYPHMILL_DEFINE_CLASS in the .cpp.
#define GLYPHMILL_DECLARE_CLASS()                                                                             \
    static const ::glyphmill::TClassInfo& StaticClass();                                                      \
    [[nodiscard]] const ::glyphmill::TClassInfo& ClassType() const override { return StaticClass(); }

#define GLYPHMILL_DEFINE_CLASS(Class, Base)                                                                   \
    const ::glyphmill::TClassInfo& Class::StaticClass()                                                       \
    {                                                                                                         \
        static const ::glyphmill::TClassInfo info { #Class, &Base::StaticClass(),                             \
            []() -> std::unique_ptr<::glyphmill::TPersistent> { return std::make_unique<Class>(); } };        \
        return info;                                                                                          \
    }

#define GLYPHMILL_DEFINE_ABSTRACT_CLASS(Class, Base)                                                          \
    const ::glyphmill::TClassInfo& Class::StaticClass()                                                       \
    {                                                                                                         \
        static const ::glyphmill::TClassInfo info { #Class, &Base::StaticClass(), nullptr };                  \
        return info;                                                                                          \
    }

} // namespace glyphmill
