# The two commands of the README: `make run` and `make test`.
BUILD   ?= build
PREFIX  ?= /usr/local
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
WERROR  ?= 0
CMAKE_FLAGS = -DKARVOLD_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

.PHONY: all build run test check-sanitize install uninstall deb bench clean

all: build

build:
	@scripts/ensure-deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# A station directory of its own, seeded with the help text, so that a local
# try-out leaves nothing in the source tree but station/ (which git ignores).
# Builds only what it runs: the karvold target, not the tests.
run:
	@scripts/ensure-deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target karvold
	@mkdir -p station
	@[ -e station/ostratst ] || cp docs/ostratst station/ostratst 2>/dev/null || true
	cd station && ../$(BUILD)/karvold

test:
	@scripts/ensure-deps test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The readers' tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build directory of their own: the results and report tests (their
# tables of damaged records) and the command line's run of `karvold test`
# over damaged load files. Any finding ends the process that meets it, so
# it fails its test. Kept out of `make test`: from a clean tree it takes
# about 14 minutes on two cores, nearly all of it the build.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
               UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
check-sanitize:
	@scripts/ensure-deps test
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_FLAGS) -DKARVOLD_SANITIZE=ON >/dev/null
	$(SANITIZE_ENV) cmake --build $(SANITIZE_BUILD) -j $(JOBS) \
	  --target results_tests report_tests report_cli karvold cli_tests
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) \
	  -L '^(results_tests|report_tests)$$'
	cd $(SANITIZE_BUILD) && $(SANITIZE_ENV) ctest --output-on-failure \
	  -R '^TestCommand\.DamagedLoadFilesNeverStopTheTest$$'

# The program stripped of its debug information (the build keeps it).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

# Removes exactly the files the last `make install` from $(BUILD) put there.
uninstall:
	scripts/uninstall $(BUILD)

# The Debian package of the build `make test` builds, with its debug
# information split off into the -dbgsym package, both in $(BUILD) and checked
# by lintian (see cmake/Package.cmake).
deb:
	@scripts/ensure-deps deb
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	rm -f $(BUILD)/karvold_*.deb $(BUILD)/karvold-dbgsym_*.ddeb
	cd $(BUILD) && cpack -G DEB
	lintian --fail-on error $(BUILD)/karvold_*.deb $(BUILD)/karvold-dbgsym_*.ddeb

bench:
	@scripts/ensure-deps bench
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DKARVOLD_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
