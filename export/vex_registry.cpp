// The exporter registry and the start-up and shut-down of the library's units.
#include "export/vex_export.h"

#include "export/vex_cnst.h"
#include "platform/io/errors.h"
#include "platform/runtime/class_registry.h"

#include <fmt/format.h>
#include <mutex>
#include <optional>

namespace glyphmill {

namespace {

std::optional<TVexRegisterExportList> g_registered_exports;

constexpr TVexRegistration Registrations[] = {
    { "TVexExportToText", "TXT", 2170, 2171 },
    { "TVexExportToCSV", "CSV", 2172, 2173 },
    { "TVexExportToEMF", "EMF", 2174, 2175 },
    { "TVexExportToWMF", "WMF", 2176, 2177 },
    // The bitmap texts stand after PDF's in the string table, though BMP comes fifth.
    { "TVexExportToBMP", "BMP", 2192, 2193 },
    { "TVexExportToHTML", "HTML", 2178, 2179 },
    { "TVexExportToXML", "XML", 2180, 2181 },
    { "TVexExportToExcel", "XLS", 2182, 2183 },
    { "TVexExportToLotus", "WK1", 2184, 2185 },
    { "TVexExportToQuattroPro", "WQ1", 2186, 2187 },
    { "TVexExportToRTF", "RTF", 2188, 2189 },
    { "TVexExportToPDF", "PDF", 2190, 2191 },
    { "TVexExportToTIFF", "TIFF", 2194, 2195 },
    { "TVexExportToPNG", "PNG", 2196, 2197 },
    { "TVexExportToSVG", "SVG", 2198, 2199 },
    { "TVexExportToXLSX", "XLSX", 2200, 2201 },
};

std::string class_name(const TClassInfo* info) { return info && info->ClassName ? info->ClassName : ""; }

// ---- the units -----------------------------------------------------------------

// The string table and the shared routines are constant data and free functions:
// their units have no start-up code, and start only to keep the order.
constexpr TUnit VexCnstUnit { "VexCnst", nullptr, nullptr };
constexpr TUnit VexUtilsUnit { "VexUtils", nullptr, nullptr };

void vex_exprt_finalization();

void vex_exprt_initialization()
{
    g_registered_exports.emplace();
    try {
        for (const TVexRegistration& row : Registrations) {
            if (const TClassInfo* info = FindExportClass(row.ClassName))
                RegisterExport(info, row.Extension, row.DescriptionIndex, "", row.FileTypeIndex, "", HInstance());
        }
    } catch (...) {
        // A unit that fails to start is not running, so nobody else would undo it.
        vex_exprt_finalization();
        throw;
    }
}

void vex_exprt_finalization()
{
    for (const TVexRegistration& row : Registrations) {
        if (const TClassInfo* info = FindExportClass(row.ClassName))
            UnregisterExport(info);
    }
    g_registered_exports.reset();
}

constexpr TUnit VexExprtUnit { "VexExprt", &vex_exprt_initialization, &vex_exprt_finalization };

struct Units {
    // Recursive: a unit's own start-up code may ask which units run.
    std::recursive_mutex mutex;
    int start_count = 0;
    std::vector<TUnit> running;
};

Units& units()
{
    static Units u;
    return u;
}

bool is_running(const Units& u, const TUnit& unit)
{
    for (const TUnit& running : u.running) {
        if (std::string_view(running.Name ? running.Name : "") == (unit.Name ? unit.Name : ""))
            return true;
    }
    return false;
}

void stop_from(Units& u, std::size_t first)
{
    while (u.running.size() > first) {
        TUnit unit = u.running.back();
        u.running.pop_back();
        if (unit.Finalization)
            unit.Finalization();
    }
}

} // namespace

const TVexRegisterExportList* RegisteredExports() { return g_registered_exports ? &*g_registered_exports : nullptr; }

std::span<const TVexRegistration> StartUpRegistrations() { return Registrations; }

void RegisterExport(const TClassInfo* ExporterClass, const std::string& Extension, std::int32_t DescriptionIndex,
    const std::string& DescriptionText, std::int32_t FileTypeIndex, const std::string& FileTypeText, HMODULE Instance)
{
    std::string name = class_name(ExporterClass);
    if (name.empty())
        return;
    if (!g_registered_exports)
        throw Error(ErrorCategory::Registry, "The exporter registry is not started (call glyphmill::StartUp first)");
    // A class reference of the exporter type cannot name anything else; a descriptor
    // can, so the check the type would make is made here.
    if (!ExporterClass->InheritsFrom(TVexExport::StaticClass()))
        throw Error(ErrorCategory::Registry, fmt::format("{} is not an exporter class", name));
    // A name taken by another class fails here, before the old entry is removed, so
    // a failed registration leaves the registry as it was.
    if (const TClassInfo* clash = FindClassConflict(*ExporterClass))
        throw Error(ErrorCategory::Registry, fmt::format("A class named {} already exists", class_name(clash)));
    UnregisterExport(ExporterClass);

    auto entry = std::make_unique<TVexRegisterExport>();
    entry->ClassName = name;
    entry->Extension = Extension;
    entry->DescriptionIndex = DescriptionIndex;
    entry->DescriptionText = DescriptionText;
    entry->FileTypeIndex = FileTypeIndex;
    entry->FileTypeText = FileTypeText;
    entry->Instance = Instance;

    RegisterClass(*ExporterClass);
    g_registered_exports->push_back(std::move(entry));
}

const TShellIcon& TVexRegisterExport::Icon() const
{
    if (!m_icon)
        m_icon = ShellFileTypeIcon("vex_ico." + Extension);
    return *m_icon;
}

void UnregisterExport(const TClassInfo* ExporterClass)
{
    std::string name = class_name(ExporterClass);
    if (name.empty() || !g_registered_exports)
        return;
    auto& list = *g_registered_exports;
    for (std::size_t i = list.size(); i-- > 0;) {
        if (list[i]->ClassName == name) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            UnRegisterClass(*ExporterClass);
        }
    }
}

std::string ExportDescription(const TVexRegisterExport& entry, std::int32_t LangIndex)
{
    return entry.DescriptionText.empty() ? LoadLangStr(LangIndex, entry.DescriptionIndex) : entry.DescriptionText;
}

std::string ExportFileType(const TVexRegisterExport& entry, std::int32_t LangIndex)
{
    return entry.FileTypeText.empty() ? LoadLangStr(LangIndex, entry.FileTypeIndex) : entry.FileTypeText;
}

void StartUp(std::span<const TUnit> host_units)
{
    Units& u = units();
    std::lock_guard lock(u.mutex);
    std::size_t first = u.running.size();
    try {
        auto start = [&u](const TUnit& unit) {
            if (is_running(u, unit))
                return;
            if (unit.Initialization)
                unit.Initialization();
            u.running.push_back(unit);
        };
        if (u.start_count == 0) {
            for (const TUnit* unit : { &VexCnstUnit, &VexUtilsUnit, &VexExprtUnit })
                start(*unit);
        }
        for (const TUnit& unit : host_units)
            start(unit);
    } catch (...) {
        stop_from(u, first);
        throw;
    }
    ++u.start_count;
}

void ShutDown()
{
    Units& u = units();
    std::lock_guard lock(u.mutex);
    if (u.start_count == 0 || --u.start_count > 0)
        return;
    stop_from(u, 0);
}

std::vector<std::string> RunningUnits()
{
    Units& u = units();
    std::lock_guard lock(u.mutex);
    std::vector<std::string> names;
    for (const TUnit& unit : u.running)
        names.emplace_back(unit.Name ? unit.Name : "");
    return names;
}

} // namespace glyphmill
