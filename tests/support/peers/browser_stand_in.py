#!/usr/bin/python3
"""Stands in for the user's browser and mail program: a desktop entry runs
it with the link, and it appends the link to the file named by its first
argument."""
import sys

with open(sys.argv[1], "a") as f:
    f.write(sys.argv[2] + "\n")
