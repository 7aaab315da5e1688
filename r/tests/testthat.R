library(testthat)
library(netsize)

test_check("netsize")
