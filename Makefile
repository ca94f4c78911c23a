# Zarv: `make run` and `make test` are the two commands; the rest are their steps.
# Everything builds into build/ (see README); dependency builds are cached outside the tree.
SHELL := /bin/bash
.DEFAULT_GOAL := run

NATIVE := build/native
ASAN   := build/asan
WASM   := build/wasm
FUZZ   := build/fuzz
EDITOR := build/editor
BUILD_TYPE ?= RelWithDebInfo
FUZZ_SECONDS ?= 60
# Debian's Emscripten runs its JavaScript optimizer only with Debian's node modules in reach.
export NODE_PATH := /usr/share/nodejs
CMAKE_FLAGS := -G Ninja -DZARV_WERROR=ON

.PHONY: run test setup build native wasm editor host asan fuzz-build fuzz fuzz-smoke bench \
        test-native test-asan test-editor test-e2e test-host test-setup typecheck clean

# The desktop window when there is a display; otherwise the editor for a browser.
run: build
	@if [ -n "$$DISPLAY" ]; then echo "Zarv: opening the desktop window"; exec $(NATIVE)/host/zarv; \
	else echo "Zarv: no display, serving the editor for a browser instead"; node editor/tools/serve-main.mjs $(EDITOR); fi

# Each stage prints its time, and the run ends with the list: CI's budget is fixed, and the
# list shows which stage grew.
STAGE := tools/stage.sh
SUB := $(MAKE) --no-print-directory
test:
	@$(STAGE) --reset
	@$(STAGE) setup $(SUB) setup
	@$(STAGE) setup-check tools/tests/setup_test.sh
	@$(STAGE) native $(SUB) native
	@$(STAGE) wasm $(SUB) wasm
	@$(STAGE) editor $(SUB) editor
	@$(STAGE) host $(SUB) host
	@$(STAGE) asan-build $(SUB) asan
	@$(STAGE) fuzz-build $(SUB) fuzz-build
	@$(STAGE) test-native $(SUB) test-native
	@$(STAGE) test-asan $(SUB) test-asan
	@$(STAGE) typecheck $(SUB) typecheck
	@$(STAGE) test-editor $(SUB) test-editor
	@$(STAGE) test-e2e $(SUB) test-e2e
	@$(STAGE) fuzz-smoke $(SUB) fuzz-smoke
	@$(STAGE) --summary
	@echo "[test] all tests passed"

setup:
	@tools/setup.sh

build: setup
	@$(MAKE) --no-print-directory native wasm editor host

$(NATIVE)/build.ninja:
	cmake -S . -B $(NATIVE) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
native: $(NATIVE)/build.ninja
	@ninja -C $(NATIVE)

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_SANITIZE=ON -DZARV_ENGINE_ONLY=ON
asan: $(ASAN)/build.ninja
	@ninja -C $(ASAN)

# emcmake's default test emulator passes a flag Node 20 rejects; tests never run through it,
# but CMake checks it, so it is replaced.
$(WASM)/build.ninja: build/wasm-deps.prefix
	emcmake cmake -S . -B $(WASM) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release \
	  "-DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/node;--no-experimental-fetch"
wasm: $(WASM)/build.ninja
	@ninja -C $(WASM)

editor: wasm
	@cd editor && node tools/build.mjs

# The host embeds the built editor, so it is brought up to date once the editor is: the
# native build re-checks the bundle's files and re-packs what changed.
host: $(NATIVE)/build.ninja
	@ninja -C $(NATIVE)

$(FUZZ)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARV_FUZZ=ON
fuzz-build: $(FUZZ)/build.ninja
	@ninja -C $(FUZZ)

test-native: native
	ctest --test-dir $(NATIVE) --output-on-failure
# GCC 12's std::stable_sort frees its temporary buffer in a way ASan takes for an
# allocator mismatch (a false report inside the standard library), so that one check is off.
test-asan: asan
	ASAN_OPTIONS=detect_leaks=1:alloc_dealloc_mismatch=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(ASAN) --output-on-failure
typecheck:
	cd editor && npx tsc --noEmit -p .
test-editor:
	cd editor && node tools/run-tests.mjs unit
test-e2e:
	cd editor && node tools/run-tests.mjs e2e
# Set-up's source fetching from an empty cache, as on a machine that never ran it.
test-setup:
	tools/tests/setup_test.sh
# The host's tests alone (test-native runs them too): units, zarv-hostctl, and the window
# under Xvfb.
test-host: host
	ctest --test-dir $(NATIVE) -L host --output-on-failure

# Every fuzz target replays its seed corpus: quick, and it keeps the targets building.
fuzz-smoke: fuzz-build
	@tools/fuzz.sh $(FUZZ) 0
# A real fuzzing run of FUZZ_SECONDS per target; new inputs go to build/fuzz/corpus.
fuzz: fuzz-build
	@tools/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

bench: native
	$(NATIVE)/engine/bench/zarv_engine_bench

clean:
	rm -rf build
