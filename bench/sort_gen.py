"""Writes N random lines for the sort benchmark: "number word word:word".

Usage: sort_gen.py N FILE [SEED]
"""
import random
import string
import sys


def main():
    n = int(sys.argv[1])
    path = sys.argv[2]
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    letters = string.ascii_letters + string.digits
    words = ["".join(rng.choices(letters, k=rng.randint(2, 5))) for _ in range(200000)]
    choice = rng.choice
    with open(path, "w") as f:
        batch = []
        for i in range(n):
            batch.append("%d %s %s:%s\n" % (rng.randrange(10000000), choice(words),
                                           choice(words), choice(words)))
            if len(batch) == 100000:
                f.write("".join(batch))
                batch = []
        f.write("".join(batch))


main()
