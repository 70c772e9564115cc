# Test sources compiled on their own rather than in their binary's batches.
# Empty on purpose: a batch is any run of neighbours, so a test source gives
# its file-local names a name of its own, and a helper two sources need lives
# once in a header, rather than joining this list.
set(ORVEL_TEST_UNITY_ALONE
)
