# The two set-up commands: `make demo` and `make test`. Both install what is
# missing, configure and build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup setup-test configure build demo test sanitize deb clean

all: build

# Building and the demo need the compiler and the libraries; the tests also need
# the readers, the window tools and the sanitizers' compiler.
setup:
	bash scripts/setup.sh

setup-test:
	bash scripts/setup.sh test

configure: setup-test
	cmake -S . -B $(BUILD) -G Ninja -DGLYPHMILL_TESTS=ON -DGLYPHMILL_BENCH=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: setup
	cmake -S . -B $(BUILD) -G Ninja -DGLYPHMILL_TESTS=OFF -DGLYPHMILL_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	bash scripts/demo.sh $(BUILD)/glyphmill

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Debian packages glyphmill, libglyphmill0 and libglyphmill-dev, built the
# Debian way (debian/, dpkg-buildpackage) from a copy of the tree, into build-deb/.
deb: setup-test
	bash scripts/build-deb.sh build-deb

# The whole suite under the address and undefined-behaviour sanitizers.
# clang when it is there: its sanitizers see more (float-cast-overflow among them) and
# its leak checker is the one the suppressions are written for.
SANITIZE_CC ?= $(shell command -v clang-14 || command -v clang || command -v cc)
SANITIZE_CXX ?= $(shell command -v clang++-14 || command -v clang++ || command -v c++)
sanitize: setup-test
	cmake -S . -B build-asan -G Ninja -DGLYPHMILL_SANITIZE=ON \
		-DCMAKE_C_COMPILER=$(SANITIZE_CC) -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DGLYPHMILL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	# Packaging tests build programs against the installed library, which an
	# instrumented build cannot serve, and the whole-corpus picture and document runs
	# (the new formats' one among them) take most of an hour instrumented, and the golden
	# hashes of every corpus output only
	# repeat the plain build's bytes: those run in the plain build. The corpus still
	# goes through the loader and the text exporter here, and the fuzz corpora through
	# every exporter.
	cd build-asan && GLYPHMILL_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -E 'integration\.(install|debian_packages|render_corpus|documents_corpus|golden_outputs|new_formats_corpus)'

clean:
	rm -rf $(BUILD) build-asan build-deb out
