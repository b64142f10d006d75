# Quick start:  make run   |   make test
BUILD ?= build
BUILD_SAN ?= build-sanitize
ROM ?=
ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO := $(BUILD)/demo/ombrix-demo.nes

.PHONY: run test test-sanitize fuzz-ci ci build deps

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$(ROM)" ]; then $(BUILD)/ombrix "$(ROM)" $(ARGS); \
	elif [ -f "$(DEMO)" ]; then $(BUILD)/ombrix "$(DEMO)" $(ARGS); \
	else $(BUILD)/ombrix; fi

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@scripts/install-deps --sanitize
	@cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DOMBRIX_SDL=OFF >/dev/null
	@cmake --build $(BUILD_SAN) -j $(JOBS)
	@cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

ci: test test-sanitize
