# Quick start:  make run   |   make test
BUILD ?= build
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

.PHONY: run test test-sanitize fuzz-ci ci build configure deps format format-check

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only the program and the demo (the play target), then runs ROM, or
# the demo without one. ROM and ARGS reach the shell through the
# environment, never as shell text: ARGS is split at blanks, nothing more.
run: export OMBRIX_RUN_ROM = $(ROM)
run: export OMBRIX_RUN_ARGS = $(ARGS)
run: export OMBRIX_START_DIR = $(START_DIR)
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target play
	@set -f; rom="$$OMBRIX_RUN_ROM"; \
	case "$$rom" in ""|/*) ;; *) rom="$$OMBRIX_START_DIR/$$rom" ;; esac; \
	if [ -z "$$rom" ] && [ -f "$(DEMO)" ]; then rom="$(DEMO)"; fi; \
	if [ -n "$$rom" ]; then exec $(BUILD)/ombrix "$$rom" $$OMBRIX_RUN_ARGS; else exec $(BUILD)/ombrix; fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

ci: format-check test test-sanitize fuzz-ci

# The committed .clang-format over every C++ source of the project.
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.h')
CLANG_FORMAT ?= clang-format-14

format:
	@scripts/install-deps --format
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@scripts/install-deps --format
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES) || { echo "Unformatted code: run make format"; exit 1; }
