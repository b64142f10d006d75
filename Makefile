# Quick start:  make run   |   make test   |   make install   |   make deb
BUILD ?= build
BUILD_DEB ?= build-deb
PREFIX ?= /usr/local
BUILD_SAN ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
ROM ?=
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO := $(BUILD)/demo/ombrix-demo.nes

# No "Entering directory" lines from the builds below.
MAKEFLAGS += --no-print-directory

# The directory make was started from: make -C changes the working
# directory but leaves PWD, as the shell exported it, alone. A relative
# ROM= is taken from there.
START_DIR := $(if $(PWD),$(PWD),$(CURDIR))

.PHONY: run test test-sanitize fuzz-ci ci build configure deps format format-check web serve-web test-web install deb libretro

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only the program and the demo (the play target), then runs ROM, or
# the demo without one, in a 768 x 720 window unless ARGS gives -res. ROM
# and ARGS reach the shell through the environment, never as shell text:
# ARGS is split at blanks, nothing more.
run: export OMBRIX_RUN_ROM = $(ROM)
run: export OMBRIX_RUN_ARGS = $(ARGS)
run: export OMBRIX_START_DIR = $(START_DIR)
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target play
	@set -f; rom="$$OMBRIX_RUN_ROM"; \
	case "$$rom" in ""|/*) ;; *) rom="$$OMBRIX_START_DIR/$$rom" ;; esac; \
	if [ -z "$$rom" ] && [ -f "$(DEMO)" ]; then rom="$(DEMO)"; fi; \
	size="-res 768x720"; for arg in $$OMBRIX_RUN_ARGS; do \
	    case "$$arg" in [-][rR][eE][sS]) size= ;; esac; \
	done; \
	if [ -n "$$rom" ]; then exec $(BUILD)/ombrix "$$rom" $$OMBRIX_RUN_ARGS $$size; else exec $(BUILD)/ombrix; fi

# The libretro core alone: $(BUILD)/ombrix_libretro.so and its .info file.
libretro: configure
	@cmake --build $(BUILD) -j $(JOBS) --target libretro

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The programs, the demo, man pages, a desktop entry and the icon under
# PREFIX (default /usr/local), e.g. make install PREFIX=~/.local
install: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cmake --install $(BUILD)

# A Debian package of the same files under /usr, copied here:
# apt install ./ombrix_<version>_amd64.deb
# lintian checks it: an error fails the build. MAINTAINER="Name <address>"
# sets the package's Maintainer field.
deb: export OMBRIX_MAINTAINER = $(MAINTAINER)
deb: deps
	@scripts/install-deps --deb
	@cmake -S . -B $(BUILD_DEB) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DOMBRIX_TESTS=OFF \
	    $${OMBRIX_MAINTAINER:+"-DOMBRIX_DEB_MAINTAINER=$$OMBRIX_MAINTAINER"} >/dev/null
	@cmake --build $(BUILD_DEB) -j $(JOBS)
	@rm -f $(BUILD_DEB)/ombrix_*.deb
	@cd $(BUILD_DEB) && cpack -G DEB >/dev/null
	@cp $(BUILD_DEB)/ombrix_*.deb . && ls ombrix_*.deb
	@lintian --fail-on error --tag-display-limit 0 ombrix_*.deb

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@scripts/install-deps --sanitize
	@cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DOMBRIX_SDL=OFF >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)
	@cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

# Each fuzz target for a fixed number of runs from a fixed seed, starting
# from the seed corpus in fuzz/corpus/<target> (left unchanged: new inputs go
# to $(BUILD_FUZZ)/corpus/<target>). Crashes and hangs (10 s) fail the run and
# leave the input in $(BUILD_FUZZ)/crash-* or timeout-*. Address-space
# randomisation is turned off for the runs: libFuzzer hashes code addresses
# into some of its choices, and only a fixed layout repeats a run exactly.
FUZZ_RUNS ?= rom_loader:300000 command_line:300000 machine:30000 state_reader:15000
# Where the sandbox forbids turning randomisation off, the runs go on with it.
NO_ASLR := $(shell setarch $$(uname -m) -R true 2>/dev/null && echo "setarch $$(uname -m) -R")

fuzz-ci:
	@scripts/install-deps --sanitize
	@cmake -S . -B $(BUILD_FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	    -DOMBRIX_FUZZ=ON -DOMBRIX_SDL=OFF -DOMBRIX_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	@for entry in $(FUZZ_RUNS); do \
	    target=$${entry%%:*}; runs=$${entry##*:}; \
	    work=$(BUILD_FUZZ)/corpus/$$target; log=$(BUILD_FUZZ)/fuzz-$$target.log; \
	    rm -rf $$work && mkdir -p $$work; \
	    start=$$(date +%s); \
	    if ! $(NO_ASLR) $(BUILD_FUZZ)/fuzz/fuzz_$$target -seed=1 -runs=$$runs -timeout=10 -reload=0 \
	            -print_final_stats=1 -artifact_prefix=$(BUILD_FUZZ)/ \
	            $$work fuzz/corpus/$$target >$$log 2>&1; then \
	        tail -n 60 $$log; echo "fuzz_$$target failed (log: $$log)"; exit 1; \
	    fi; \
	    echo "fuzz_$$target: $$(grep -o 'Done [0-9]* runs' $$log | cut -d' ' -f2) runs," \
	         "$$(( $$(date +%s) - start )) s, $$(grep -o 'cov: [0-9]*' $$log | tail -n 1)"; \
	done

ci: format-check test test-sanitize fuzz-ci test-web

# The committed .clang-format over every C++ source of the project.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
CLANG_FORMAT ?= clang-format-14

format:
	@scripts/install-deps --format
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@scripts/install-deps --format
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES) || { echo "Unformatted code: run make format"; exit 1; }

# The browser edition (build-web/site/) and the runner for Node
# (build-web/ombrix-headless.js): the project configured with Debian's
# Emscripten. Its emcc needs the acorn module that Debian keeps in
# /usr/share/nodejs, which a node from elsewhere does not search.
BUILD_WEB ?= build-web
WEB_PORT ?= 8000
OMBRIX_SHARED_ROMS ?= ../shared/roms
EMSDK_ENV := NODE_PATH=/usr/share/nodejs

web:
	@scripts/install-deps --web
	@$(EMSDK_ENV) emcmake cmake -S . -B $(BUILD_WEB) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(EMSDK_ENV) cmake --build $(BUILD_WEB) -j $(JOBS)
	@scripts/site-size $(BUILD_WEB)/site

serve-web: web
	@echo "Ombrix in the browser: http://127.0.0.1:$(WEB_PORT)/ (Ctrl+C stops the server)"
	@cd $(BUILD_WEB)/site && python3 -m http.server $(WEB_PORT) --bind 127.0.0.1

# The page in Debian's Chromium (through playwright-core) and the Node runner,
# both against the native ombrix-headless, on the demo and every image in
# OMBRIX_SHARED_ROMS.
test-web: web configure
	@cmake --build $(BUILD) -j $(JOBS) --target ombrix-headless ombrix_demo
	@node tests/web/test-web.js --site $(BUILD_WEB)/site --native $(BUILD)/ombrix-headless \
	    --node-runner $(BUILD_WEB)/ombrix-headless.js --roms $(OMBRIX_SHARED_ROMS)
