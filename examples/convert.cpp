// Converts a metafile through the library's public interface:
//
//     glyphmill_convert SOURCE KEYWORD TARGET    one conversion (KEYWORD: TXT, CSV, ...)
//     glyphmill_convert --list                   the formats of the registry
//
// It starts the library, finds the exporter of the keyword in the exporter registry,
// creates it by class name, fills its document properties and runs it. Errors are
// glyphmill::Error exceptions whose text is the message for the user.
#include <glyphmill/glyphmill.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

const glyphmill::TVexRegisterExport* find_format(const std::string& keyword)
{
    for (const auto& entry : *glyphmill::RegisteredExports()) {
        if (entry->Extension == upper(keyword))
            return entry.get();
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // Starts the string table, the shared routines and the registry; stops them when
    // main returns.
    glyphmill::TLibraryInit library;

    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto& entry : *glyphmill::RegisteredExports())
            std::printf("%-5s %s\n", entry->Extension.c_str(), glyphmill::ExportDescription(*entry, 0).c_str());
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE KEYWORD TARGET | --list\n", argv[0]);
        return 2;
    }
    try {
        const glyphmill::TVexRegisterExport* format = find_format(argv[2]);
        if (!format) {
            std::fprintf(stderr, "%s: no exporter for %s\n", argv[0], argv[2]);
            return 1;
        }
        glyphmill::TMetafile metafile;
        metafile.LoadFromFile(argv[1]);

        // The design's classes read the calling thread's tolerances; these are the
        // program's (the built-in horizontal one, 10, is narrow for most layouts).
        // glyphmill/convert.h takes them as options instead (examples/facade.cpp).
        glyphmill::HorzTolerance = 120;
        glyphmill::VertTolerance = 5;

        std::unique_ptr<glyphmill::TPersistent> object = glyphmill::CreateRegisteredClass(format->ClassName);
        auto& exporter = dynamic_cast<glyphmill::TVexExport&>(*object);
        exporter.Properties().Title = exporter.DefaultTitle();
        exporter.Properties().Subject = "Converted by the library example";
        exporter.Execute(&metafile, argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
