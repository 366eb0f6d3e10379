# The library's layers, each an object library that sees only itself and the layers
# below it: io <- format <- gdi <- render, runtime beside gdi (on format), export on
# top.
# A layer compiles against an include root of its own (build/layers/NAME) that holds
# links to the folders it may use and nothing else, so an upward #include fails to
# compile instead of passing unnoticed. ARCHITECTURE.md says what each layer holds.

set(GLYPHMILL_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# glyphmill_layer(NAME SEES lower... LINKS targets...): the object library
# glyphmill_NAME from platform/NAME/*.cpp, compiled against its own include root.
function(glyphmill_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SEES;LINKS")
    set(root ${GLYPHMILL_LAYER_ROOTS}/${name})
    file(MAKE_DIRECTORY ${root}/platform)
    foreach(seen ${name} ${layer_SEES})
        if(NOT EXISTS ${root}/platform/${seen})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/platform/${seen} ${root}/platform/${seen} SYMBOLIC)
        endif()
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/${name}/*.cpp)
    add_library(glyphmill_${name} OBJECT ${sources})
    target_include_directories(glyphmill_${name} PRIVATE ${root})
    target_compile_features(glyphmill_${name} PUBLIC cxx_std_20)
    target_link_libraries(glyphmill_${name} PUBLIC ${layer_LINKS} PRIVATE glyphmill_warnings)
    set(GLYPHMILL_LAYER_ROOT_${name} ${root} PARENT_SCOPE)
endfunction()

glyphmill_layer(io LINKS fmt::fmt ${CMAKE_DL_LIBS})
glyphmill_layer(format SEES io LINKS glyphmill_io)
# The drawing libraries are compiled against but not linked: gdi binds them when a
# picture is first drawn (platform/gdi/graphics_libraries.h), so that the text and
# table formats start without loading them.
add_library(glyphmill_graphics_headers INTERFACE)
target_include_directories(glyphmill_graphics_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:PkgConfig::CAIRO,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:PkgConfig::FONTCONFIG,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(glyphmill_graphics_headers INTERFACE
    $<TARGET_PROPERTY:PkgConfig::CAIRO,INTERFACE_COMPILE_OPTIONS>
    $<TARGET_PROPERTY:PkgConfig::FONTCONFIG,INTERFACE_COMPILE_OPTIONS>)
glyphmill_layer(gdi SEES io format LINKS glyphmill_format $<BUILD_INTERFACE:glyphmill_graphics_headers>)
glyphmill_layer(runtime SEES io format LINKS glyphmill_format)
# The picture decoders likewise: render binds each when the first picture of its
# format is decoded (platform/render/image_codecs.h).
add_library(glyphmill_codec_headers INTERFACE)
target_include_directories(glyphmill_codec_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:PkgConfig::IMAGE_CODECS,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(glyphmill_codec_headers INTERFACE $<TARGET_PROPERTY:PkgConfig::IMAGE_CODECS,INTERFACE_COMPILE_OPTIONS>)
glyphmill_layer(render SEES io format gdi runtime LINKS glyphmill_gdi glyphmill_runtime
    $<BUILD_INTERFACE:glyphmill_codec_headers>)

# Every layer's sources, for the libFuzzer build, which compiles them all again
# instrumented into one library of its own (fuzz/CMakeLists.txt).
file(GLOB GLYPHMILL_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/*/*.cpp)

# export/ sees the whole tree (it is the top of the library); nothing below sees it.
file(GLOB GLYPHMILL_EXPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/export/*.cpp)
add_library(glyphmill_export OBJECT ${GLYPHMILL_EXPORT_SOURCES})
target_include_directories(glyphmill_export PRIVATE ${CMAKE_SOURCE_DIR})
# libxlsxwriter likewise: its headers only; export/xlsx_library.h binds it.
target_include_directories(glyphmill_export SYSTEM PRIVATE $<TARGET_PROPERTY:PkgConfig::XLSXWRITER,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(glyphmill_export PRIVATE $<TARGET_PROPERTY:PkgConfig::XLSXWRITER,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(glyphmill_export PUBLIC glyphmill_render glyphmill_runtime PRIVATE glyphmill_warnings)
# Narrowing in the writers is where bytes go wrong silently: every conversion that
# can lose a value is spelled out.
target_compile_options(glyphmill_export PRIVATE -Wconversion -Wsign-conversion)

set(GLYPHMILL_LAYER_OBJECTS
    $<TARGET_OBJECTS:glyphmill_io> $<TARGET_OBJECTS:glyphmill_format> $<TARGET_OBJECTS:glyphmill_gdi>
    $<TARGET_OBJECTS:glyphmill_runtime> $<TARGET_OBJECTS:glyphmill_render> $<TARGET_OBJECTS:glyphmill_export>)

# Probes for tests/layers/upward_include.sh: one source per case, built on demand
# only, each with the include root of the layer it pretends to be in. A probe of
# an allowed include must build, one of an upward include must not.
set(GLYPHMILL_LAYER_PROBES
    "io:platform/io/errors.h:allowed"
    "io:platform/format/records.h:upward"
    "format:platform/io/byte_reader.h:allowed"
    "format:platform/gdi/bitmap.h:upward"
    "gdi:platform/format/records.h:allowed"
    "gdi:platform/render/gdi_canvas.h:upward"
    "gdi:platform/runtime/codepage.h:upward"
    "runtime:platform/io/errors.h:allowed"
    "runtime:platform/format/gdi_constants.h:allowed"
    "runtime:platform/gdi/font.h:upward"
    "render:platform/runtime/codepage.h:allowed"
    "render:export/vex_export.h:upward")
set(GLYPHMILL_LAYER_PROBE_TARGETS "")
set(index 0)
foreach(probe ${GLYPHMILL_LAYER_PROBES})
    string(REPLACE ":" ";" fields "${probe}")
    list(GET fields 0 layer)
    list(GET fields 1 header)
    list(GET fields 2 expected)
    set(source ${CMAKE_BINARY_DIR}/layer_probes/probe_${index}.cpp)
    glyphmill_write_if_changed(${source} "// ${layer} includes ${header}: ${expected}\n#include \"${header}\"\n")
    add_library(glyphmill_layer_probe_${index} OBJECT EXCLUDE_FROM_ALL ${source})
    target_include_directories(glyphmill_layer_probe_${index} PRIVATE ${GLYPHMILL_LAYER_ROOT_${layer}})
    target_link_libraries(glyphmill_layer_probe_${index} PRIVATE glyphmill_${layer})
    list(APPEND GLYPHMILL_LAYER_PROBE_TARGETS "glyphmill_layer_probe_${index}:${expected}:${layer}:${header}")
    math(EXPR index "${index} + 1")
endforeach()
