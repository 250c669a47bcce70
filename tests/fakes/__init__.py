"""Loopback fake controllers that the end-to-end tests drive the library against."""
