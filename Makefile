# Strovant: `make run` builds and starts the program, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: run test tsan bench fuzz deps build release clean format

deps:
	@bash scripts/install-deps.sh

release: deps
	@cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DSTROVANT_TESTS=OFF >/dev/null
	@cmake --build build/release -j $(JOBS)

run: release
	@./build/release/src/strovant $(ARGS)

test: deps
	@cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSTROVANT_SANITIZE=ON -DSTROVANT_WERROR=ON >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 600

# The threaded libraries' tests under ThreadSanitizer, apart from `make test`: the runtime, net, agent,
# commands and shell tests, with cmake/tsan.supp (third-party frames only); any report fails its test.
TSAN_LIBS := runtime net agent commands shell
tsan: deps
	@cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DSTROVANT_TSAN=ON -DSTROVANT_WERROR=ON >/dev/null
	@cmake --build build/tsan -j $(JOBS) --target $(foreach l,$(TSAN_LIBS),strovant_$(l)_tests)
	@cd build/tsan && ctest --output-on-failure -j $(JOBS) --timeout 600 \
	  -L '^strovant_($(subst $(eval) ,|,$(TSAN_LIBS)))$$'

bench: deps
	@cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DSTROVANT_TESTS=OFF -DSTROVANT_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS) --target all_benches
	@for b in build/bench/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

# libFuzzer programs from fuzz/*_fuzz.cpp, each run for FUZZ_SECONDS (clang 19: libstdc++'s <expected>
# needs its concepts level); crashes and leaks stop the run with the reproducer in build/fuzz/artifacts.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTROVANT_TESTS=OFF -DSTROVANT_FUZZ=ON \
	  -DSTROVANT_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target all_fuzzers
	@mkdir -p build/fuzz/artifacts
	@for f in build/fuzz/fuzz/*_fuzz; do n=$$(basename $$f); echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  mkdir -p build/fuzz/corpus/$$n; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -artifact_prefix=build/fuzz/artifacts/$$n- \
	    build/fuzz/corpus/$$n $$(test -d fuzz/corpus/$$n && echo fuzz/corpus/$$n) >build/fuzz/$$n.log 2>&1; \
	  rc=$$?; tail -n 3 build/fuzz/$$n.log; test $$rc -eq 0 || exit 1; done

format:
	@find aldergrim libs src bench -name '*.[ch]pp' | xargs clang-format -i

clean:
	@rm -rf build
