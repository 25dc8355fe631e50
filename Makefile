# make run  - install what is missing, build the program, start Tarnwick
# make test - install what is missing, build, run every test
# make test-asan - address+undefined sanitizer build (build-asan/) of the test
#                  programs that need no WebEngine, and run them
# make test-tsan - ThreadSanitizer build (build-tsan/) of the threaded tests, and run them
# make deb  - the Debian package of build/ (build/tarnwick_<version>_<arch>.deb)
# make screenshots - the manual's pictures from the real window under Xvfb;
#                    MANUAL_LANG=en for the English manual's (default ru)
# make update-po - po/tarnwick.pot from every Russian literal in src/, merged into
#                 each po/<lang>.po (sorted, file-only references, stale entries
#                 dropped, changed texts left fuzzy for a translator)
# make fuzz - clang build of the fuzz targets (build-fuzz/), each run FUZZ_SECONDS
#             at once; new inputs and findings go to FUZZ_OUT, not to fuzz/corpus/
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Sanitizer builds: line tables are enough for their reports and build faster.
SAN_FLAGS ?= -O1 -g1 -DNDEBUG
FUZZ_SECONDS ?= 60
# The manual whose pictures make screenshots takes: ru (doc/manual) or en (doc/manual/en).
MANUAL_LANG ?= ru
FUZZ_OUT ?= build-fuzz/findings

.PHONY: all deps configure build run test test-asan test-tsan fuzz bench deb screenshots update-po clean

all: build

deps:
	@sh scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the program and what it reads beside itself (catalogues, manual), not
# the tests and benchmarks.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnwick translations manual
	$(BUILD_DIR)/tarnwick

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Sanitizer builds: only the test programs carrying the label, in their own
# folder, without benchmarks; CMAKE_ARGS adds to the configuration.
test-asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DWITH_ASAN=ON -DTARNWICK_BENCH=OFF '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SAN_FLAGS)' $(CMAKE_ARGS) >/dev/null
	@cmake --build build-asan --target sanitized_tests -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -L sanitized

test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DWITH_TSAN=ON -DTARNWICK_BENCH=OFF '-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(SAN_FLAGS)' $(CMAKE_ARGS) >/dev/null
	@cmake --build build-tsan --target threaded_tests -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L threaded

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DWITH_FUZZERS=ON -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build build-fuzz --target fuzzers -j $(JOBS)
	@sh fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_OUT)

# The package from the build folder as it stands (no second build).
deb: build
	@sh scripts/install-deps.sh package
	cd $(BUILD_DIR) && cpack -G DEB

screenshots: build
	@sh scripts/install-deps.sh screenshots
	@sh scripts/screenshots.sh $(BUILD_DIR) doc/manual/$(if $(filter ru,$(MANUAL_LANG)),,$(MANUAL_LANG)/)images $(MANUAL_LANG)

bench: build
	@sh bench/run-all.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

# The catalogue test (catalogue_tests) fails until every new text is translated
# in each po/<lang>.po and no entry is fuzzy.
update-po: configure
	@cmake --build $(BUILD_DIR) --target tarnwick_pot
	$(BUILD_DIR)/tarnwick_pot src po/tarnwick.pot
	@for po in po/*.po; do \
	    msgmerge --quiet --update --backup=none --no-wrap --sort-output --add-location=file $$po po/tarnwick.pot && \
	    msgattrib --no-obsolete --no-wrap --sort-output --add-location=file -o $$po $$po || exit 1; \
	    echo "$$po: $$(msgfmt --statistics -o /dev/null $$po 2>&1 | tail -n 1)"; \
	done
