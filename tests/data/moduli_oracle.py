# Independent checks of moduli files, with Python's own integers.
#
#   moduli_oracle.py smallfactors BOUND < numbers
#       prints every hexadecimal q (one a line) for which q or 2q + 1 has a
#       prime factor below BOUND, then "checked N"
#   moduli_oracle.py safeprimes < numbers
#       prints, in hexadecimal, p = 2q + 1 for every q for which q and p are
#       probable primes (Miller-Rabin, 20 random bases)
import math
import random
import sys


def primes_below(bound):
    sieve = bytearray([1]) * bound
    sieve[0:2] = b"\0\0"
    for i in range(2, math.isqrt(bound) + 1):
        if sieve[i]:
            sieve[i * i :: i] = bytearray(len(range(i * i, bound, i)))
    return [i for i in range(bound) if sieve[i]]


def product(values):
    while len(values) > 1:
        values = [math.prod(values[i : i + 2]) for i in range(0, len(values), 2)]
    return values[0]


def probable_prime(n, rounds=20):
    if n < 5 or n % 2 == 0:
        return n in (2, 3)
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(rounds):
        x = pow(random.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def main():
    numbers = [int(line, 16) for line in sys.stdin if line.strip()]
    if sys.argv[1] == "smallfactors":
        all_small = product(primes_below(int(sys.argv[2])))
        for q in numbers:
            if any(math.gcd(all_small % n, n) != 1 for n in (q, 2 * q + 1)):
                print(format(q, "X"))
        print("checked", len(numbers))
    else:
        for q in numbers:
            if probable_prime(q) and probable_prime(2 * q + 1):
                print(format(2 * q + 1, "X"))


main()
