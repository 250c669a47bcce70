# The two commands of the README: `make demo` and `make test`. Each bootstraps what it needs.
PY_PREFIX ?= /opt/corvane/cpython-3.13t
PY        := $(PY_PREFIX)/bin/python3.13t
BUILD     ?= build
JOBS      ?= $(shell nproc)
# Compiler warnings fail the builds that `make test` makes (CI), not a user's `make build`, `make demo`
# or `make install`, so that another compiler's new warning cannot stop an install. WERROR=ON or
# WERROR=OFF on the command line sets it for any build; unset, a build keeps what it had.
WERROR    ?=
CMAKE_WERROR = $(if $(WERROR),-DCORVANE_WERROR=$(WERROR))

.PHONY: all bootstrap configure build wheel test test-suites test-sanitize test-fuzz test-stress demo clean

all: build

bootstrap:
	@CORVANE_PY_PREFIX=$(PY_PREFIX) scripts/bootstrap.sh

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCORVANE_PYTHON=$(PY) $(CMAKE_WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The wheel (pyproject.toml), built offline by pip with the bootstrap's scikit-build-core, in $(BUILD)
# (so it reuses what `make build` compiled; it builds the extension and the stubs only). It lands in
# $(BUILD)/wheel/, where `make install` takes it, and is copied to dist/.
wheel: configure
	@rm -rf $(BUILD)/wheel
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip wheel --no-build-isolation --no-deps --no-index -q \
	  -C build-dir=$(BUILD) -w $(BUILD)/wheel .
	@set -- $(BUILD)/wheel/*.whl; [ $$# = 1 ] && [ -f "$$1" ] || { echo "wheel: pip made no wheel" >&2; exit 1; }; \
	mkdir -p dist && cp -f "$$1" dist/ && echo "wheel: dist/$${1##*/} ($$(stat -c %s "$$1") bytes)"

# Installs the wheel with pip into the interpreter of the bootstrap, so that any program it runs, from
# any directory, imports the module (and pip lists it, uninstalls it and upgrades it).
.PHONY: install
install: wheel
	@scripts/install.sh $(PY) $(BUILD)

# Address-sanitizer reports go to files here, so that one from any process (a test's child
# interpreter too) fails the run even where the test itself would not notice. An undefined-behaviour
# report cannot be sent there (its runtime ignores log_path next to ASan); it goes to stderr and
# aborts its process, which fails the test or shard that started it.
SAN_LOGS  := $(CURDIR)/build-asan/sanitizer-logs
# Thread-sanitizer reports likewise; the first one ends its process with exit code 66.
TSAN_LOGS := $(CURDIR)/build-tsan/sanitizer-logs
# The fuzz targets, as scripts/fuzz.sh names them, run up to JOBS at a time; each runs for fuzz.sh's
# default time unless FUZZ_SECONDS is given.
FUZZ_TARGETS := $(shell scripts/fuzz.sh --list)

# Everything CI runs: the suites, the install and its check, the suites under ASan+UBSan, the
# native tests under TSan, and every fuzz target. Each part runs even when an earlier one failed;
# any failure fails the whole. Each part's output also goes to TEST_LOGS, and the last lines name
# the parts that failed and what failed in each, so that the tail of a CI log says it.
TEST_LOGS := $(CURDIR)/$(BUILD)/test-logs
TEST_PARTS := test-suites test-install test-sanitize test-tsan test-fuzz
test: export WERROR = ON
test: build
	@rm -rf $(TEST_LOGS); mkdir -p $(TEST_LOGS); \
	for part in $(TEST_PARTS); do \
	  flags=; [ $$part = test-fuzz ] && flags="-k -j $(JOBS) --output-sync=target"; \
	  { $(MAKE) --no-print-directory $$flags $$part 2>&1; echo $$? > $(TEST_LOGS)/$$part.rc; } \
	    | tee $(TEST_LOGS)/$$part.log; \
	done; \
	scripts/test_summary.sh $(TEST_LOGS)

# The native and the Python suites; fails if either fails.
test-suites: build
	@rc=0; \
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || rc=1; \
	PYTHONPATH=$(CURDIR)/$(BUILD)/python $(PY) -m pytest -q -p no:cacheprovider tests/python || rc=1; \
	exit $$rc

# Installs, then checks the installed module and the wheel (tests/install, run while the install
# still holds its lock): the module imports from a directory outside the repository and is the one
# just built, and the wheel installs into a new virtual environment, works and type-checks there.
.PHONY: test-install
test-install: wheel
	@scripts/install.sh $(PY) $(BUILD) $(PY) -m pytest -q -p no:cacheprovider tests/install

# The same suites against an ASan+UBSan build in build-asan/ (slower). The native tests run in JOBS
# shards of one process each, since a sanitized process is slow to start. Fails if either suite
# fails or if any process wrote a sanitizer report.
test-sanitize: bootstrap
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_PYTHON=$(PY) $(CMAKE_WERROR) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@rm -rf $(SAN_LOGS); mkdir -p $(SAN_LOGS); rc=0; \
	export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1; \
	ASAN_OPTIONS=log_path=$(SAN_LOGS)/asan-native scripts/native_shards.sh run build-asan $(JOBS) || rc=1; \
	ASAN_OPTIONS=detect_leaks=0:log_path=$(SAN_LOGS)/asan-python \
	  LD_PRELOAD="$$(g++ -print-file-name=libasan.so):$$(g++ -print-file-name=libubsan.so)" \
	  PYTHONPATH=$(CURDIR)/build-asan/python $(PY) -m pytest -q -p no:cacheprovider tests/python || rc=1; \
	scripts/native_shards.sh reports $(SAN_LOGS) || rc=1; \
	exit $$rc

# The native tests against a ThreadSanitizer build in build-tsan/ (no interpreter: the native code
# alone), in JOBS shards of one process each. Fails if a shard fails or if any process wrote a report.
.PHONY: test-tsan
test-tsan: bootstrap
	@cmake -S . -B build-tsan -G Ninja -DCORVANE_TSAN=ON $(CMAKE_WERROR) >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target corvane_unit_tests
	@rm -rf $(TSAN_LOGS); mkdir -p $(TSAN_LOGS); rc=0; \
	TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:log_path=$(TSAN_LOGS)/tsan" \
	  scripts/native_shards.sh run build-tsan $(JOBS) || rc=1; \
	scripts/native_shards.sh reports $(TSAN_LOGS) || rc=1; \
	exit $$rc

# Every fuzz target for FUZZ_SECONDS (builds in build-fuzz/; a crash input stays there).
test-fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))

fuzz-%:
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh $*

# Chosen tests under load, as on a shared machine (not part of `make test`): STRESS_ROUNDS rounds,
# each of STRESS_INSTANCES runs at once of the pytest arguments STRESS_TESTS (and of the native tests
# that the ctest pattern STRESS_CTEST names, if given), beside STRESS_BUSY processes that only spin.
STRESS_TESTS     ?= tests/python/test_hmi_seq_numbers.py tests/python/test_hmi_deadlines.py
STRESS_CTEST     ?=
STRESS_ROUNDS    ?= 10
STRESS_INSTANCES ?= 2
STRESS_BUSY      ?= $(shell echo $$((2 * $$(nproc))))
test-stress: build
	@STRESS_TESTS="$(STRESS_TESTS)" STRESS_CTEST="$(STRESS_CTEST)" STRESS_ROUNDS=$(STRESS_ROUNDS) \
	  STRESS_INSTANCES=$(STRESS_INSTANCES) STRESS_BUSY=$(STRESS_BUSY) scripts/stress.sh $(PY) $(BUILD)

# The module and the fakes are all the demo runs: no test binaries.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target _corvane_core
	@PYTHONPATH=$(CURDIR)/$(BUILD)/python:$(CURDIR)/tests $(PY) examples/demo.py

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz dist
