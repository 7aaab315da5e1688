#include "model/random.h"

namespace netsize {

LcgStride lcgStride(u128 k) {
  // Square-and-multiply over the bits of k: (cur_mul, cur_add) is the map of
  // 2^i steps, (acc_mul, acc_add) the map of the bits consumed so far.
  u128 cur_mul = kPcgMultiplier;
  u128 cur_add = kPcgIncrement;
  u128 acc_mul = 1;
  u128 acc_add = 0;
  while (k > 0) {
    if ((k & 1) != 0) {
      acc_mul *= cur_mul;
      acc_add = acc_add * cur_mul + cur_add;
    }
    cur_add = (cur_mul + 1) * cur_add;
    cur_mul *= cur_mul;
    k >>= 1;
  }
  return LcgStride{acc_mul, acc_add};
}

void jumpAhead(RandomSource& r, u128 k) { r.state = applyStride(lcgStride(k), r.state); }

}  // namespace netsize
