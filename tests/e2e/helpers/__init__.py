"""Pieces of the end-to-end harness: namespace, processes, desktop, fake station, probes."""
