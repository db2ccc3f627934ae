# The two everyday commands: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
RELEASE_BUILD ?= build-release
DIST       ?= dist
PORT       ?= 8470
BACKEND    ?= demo
DATA       ?= $(HOME)/.local/share/Vendaro/bidlark-service
GENERATOR  := -G Ninja

.PHONY: all deps configure build run test test-asan bench fuzz format release clean

all: build

deps:
	@scripts/setup-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

# BACKEND=ebay asks live eBay (needs EBAY_CLIENT_ID and EBAY_CLIENT_SECRET; see README.md).
run: build
	@scripts/run-local $(BUILD) $(PORT) "$(DATA)" $(BACKEND)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DBIDLARK_SANITIZE=ON
	cmake --build $(ASAN_BUILD)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j2

bench: build
	@scripts/run-benchmarks $(BUILD)

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DBIDLARK_FUZZ=ON -DBIDLARK_GUI=OFF
	cmake --build $(FUZZ_BUILD) --target fuzz_keywords
	$(FUZZ_BUILD)/fuzz/fuzz_keywords -max_total_time=$${FUZZ_SECONDS:-180} -max_len=4096

# The self-extracting per-user Linux installer in $(DIST)/ (scripts/make-release installs makeself).
release: deps
	cmake -S . -B $(RELEASE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_BUILD) --target bidlark
	scripts/make-release $(RELEASE_BUILD) $(DIST)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(RELEASE_BUILD) $(DIST)
