// A parallel region for the ThreadSanitizer build's OpenMP check: the team sums a vector that the
// calling thread frees after the region, which the region's end orders. Given the argument "race",
// every member also increments one shared counter without synchronisation, a race the sanitizer
// must report. So one run shows that the runtime's barriers reach the sanitizer (no report without
// the argument), the other that no suppression hides a parallel region's race.

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const bool race = argc > 1 && std::strcmp(argv[1], "race") == 0;
    auto* values = new std::vector<int>(4096, 1);
    long sum = 0;
    int unguarded = 0;
#pragma omp parallel for num_threads(4) reduction(+ : sum)
    for (int i = 0; i < 4096; ++i) {
        sum += (*values)[static_cast<std::size_t>(i)];
        if (race) {
            ++unguarded;
        }
    }
    delete values;
    std::printf("sum %ld, unguarded %d\n", sum, unguarded);
    return sum == 4096 ? 0 : 1;
}
