/*
 * Defines the shared generator: one function-local instance, built on the first call to Shared().
 */
#include "kernel/blocks/common/random.h"

KzRandom& KzRandom::Shared() {
    static KzRandom generator;
    return generator;
}
