// One conversion through glyphmill/convert.h, the library's one-call interface:
//
//     glyphmill_facade SOURCE KEYWORD TARGET [NAME=VALUE...]
//
// The options travel with the conversion (tolerances, code page, properties by
// name); nothing needs starting first.
#include <glyphmill/convert.h>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE KEYWORD TARGET [NAME=VALUE...]\n", argv[0]);
        return 2;
    }
    glyphmill::Options options; // the command line's defaults
    options.warning = [](const std::string& warning) { std::fprintf(stderr, "warning: %s\n", warning.c_str()); };
    for (int i = 4; i < argc; ++i) {
        std::string setting = argv[i];
        std::size_t equals = setting.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "%s: %s is not NAME=VALUE\n", argv[0], argv[i]);
            return 2;
        }
        options.properties.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
    }
    try {
        glyphmill::convert(argv[1], argv[3], argv[2], options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
