# Strovant: `make run` builds and starts the program, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: run test bench deps build release clean format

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

bench: deps
	@cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DSTROVANT_TESTS=OFF -DSTROVANT_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS) --target all_benches
	@for b in build/bench/bench/*_bench; do echo "== $$b"; $$b $(BENCH_ARGS) || exit 1; done

format:
	@find aldergrim libs src bench -name '*.[ch]pp' | xargs clang-format -i

clean:
	@rm -rf build
