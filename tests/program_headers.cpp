// The test and benchmark programs share the precompiled header built with this empty unit.
