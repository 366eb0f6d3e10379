# The two set-up commands: `make demo` and `make test`. Both install what is
# missing, configure and build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build demo test sanitize clean

all: build

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	bash scripts/demo.sh $(BUILD)/glyphmill

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under the address and undefined-behaviour sanitizers.
sanitize: setup
	cmake -S . -B build-asan -G Ninja -DGLYPHMILL_SANITIZE=ON -DGLYPHMILL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-asan -j $(JOBS)
	# Packaging tests build programs against the installed library, which an
	# instrumented build cannot serve, and the whole-corpus picture and document runs
	# take most of an hour instrumented, and the golden hashes of every corpus output only
	# repeat the plain build's bytes: those run in the plain build. The corpus still
	# goes through the loader and the text exporter here, and the fuzz corpora through
	# every exporter.
	cd build-asan && GLYPHMILL_SANITIZED=1 ASAN_OPTIONS=detect_leaks=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -E 'integration\.(install|deb_package|render_corpus|documents_corpus|golden_outputs)'

clean:
	rm -rf $(BUILD) build-asan out
