# The arguments' types and shapes, checked before the library sees them; the
# library checks their values, with the command line's messages.

# A condition of class netsize_error: the one-line message and the exit
# status the command line would end with.
netsize_error <- function(message, status = 64) {
  structure(class = c("netsize_error", "error", "condition"),
            list(message = message, call = NULL, status = status))
}

refuse <- function(name, value, expected, status = 64) {
  shown <- paste(format(value), collapse = ",")
  if (nchar(shown) > 60) shown <- paste0(substr(shown, 1, 57), "...")
  stop(netsize_error(sprintf("netsize: %s = %s: expected %s", name, shown, expected), status))
}

# Numbers R holds exactly as whole numbers: up to 2^53.
max_whole <- 2^53

whole_number <- function(x, name, null_ok = FALSE) {
  if (is.null(x) && null_ok) return(NULL)
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x != round(x) || abs(x) > max_whole) {
    refuse(name, x, "a whole number")
  }
  as.double(x)
}

# Seeds and thread counts are unsigned in the library: a negative one would
# wrap around before it could be refused.
nonnegative_whole_number <- function(x, name, null_ok = FALSE) {
  x <- whole_number(x, name, null_ok)
  if (!is.null(x) && x < 0) refuse(name, x, "a whole number, 0 or more")
  x
}

# A seed: a whole number, or its digits as a string for seeds above 2^53,
# which R's numbers cannot hold exactly.
seed_of <- function(seed) {
  if (is.character(seed) && length(seed) == 1 && grepl("^[0-9]{1,19}$", seed)) return(seed)
  nonnegative_whole_number(seed, "seed")
}

whole_numbers <- function(x, name) {
  if (!is.numeric(x) || length(x) == 0 || anyNA(x) || any(!is.finite(x)) || any(x != round(x)) ||
      any(abs(x) > max_whole)) {
    refuse(name, x, "a vector of whole numbers")
  }
  as.double(x)
}

one_string <- function(x, name) {
  if (!is.character(x) || length(x) != 1 || is.na(x)) refuse(name, x, "a single string")
  x
}

one_number <- function(x, name, null_ok = FALSE) {
  if (is.null(x) && null_ok) return(NULL)
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) refuse(name, x, "a single number")
  as.double(x)
}

one_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) refuse(name, x, "TRUE or FALSE")
  x
}

# The arguments only a scale-up survey has, given without one.
refuse_scale_up_only <- function(top_code, id_column, holdout) {
  given <- c(top_code = !is.null(top_code), id_column = !is.null(id_column), holdout = !isFALSE(holdout))
  if (any(given)) {
    stop(netsize_error(paste0("netsize: ", names(given)[given][1], " is for a scale-up survey: give known, ",
                              "population and hidden with data")))
  }
}

# One column of answers from a data frame of respondents: the only column,
# or the one named.
answers_of <- function(data, column) {
  if (!is.data.frame(data)) refuse("data", class(data)[1], "a data frame of respondents, a column per question")
  if (is.null(column)) {
    if (ncol(data) != 1) {
      refuse("column", "NULL", sprintf("the name of the column that holds the answers (data has %d: %s)",
                                       ncol(data), paste(names(data), collapse = ", ")))
    }
    column_name <- names(data)[1]
  } else {
    column_name <- one_string(column, "column")
    if (!column_name %in% names(data)) {
      refuse("column", column_name, paste("one of data's columns:", paste(names(data), collapse = ", ")))
    }
  }
  answers <- data[[column_name]]
  if (!is.numeric(answers) && !(is.logical(answers) && all(is.na(answers)))) {
    refuse("column", column_name, "a column of numbers of people known (NA for no answer)", status = 65)
  }
  list(answers = as.double(answers), column = if (is.null(column)) NULL else column_name)
}

# The settings every run takes, as the compiled code reads them.
run_arguments <- function(data, observed, column, categories, match_probability, tolerance, candidates, surveys,
                          seed, threads, bins, prior, weights, sampler, target_error, max_candidates, summary,
                          format, progress, source) {
  args <- list(answers = NULL, column = NULL, observed = NULL, source = source,
               categories = whole_number(categories, "categories"),
               match_probability = one_number(match_probability, "match_probability"),
               tolerance = whole_number(tolerance, "tolerance"),
               candidates = whole_number(candidates, "candidates"),
               surveys = whole_number(surveys, "surveys"),
               seed = seed_of(seed),
               threads = nonnegative_whole_number(threads, "threads", null_ok = TRUE),
               bins = whole_numbers(bins, "bins"),
               prior = one_string(prior, "prior"),
               weights = one_string(weights, "weights"),
               sampler = one_string(sampler, "sampler"),
               target_error = one_number(target_error, "target_error", null_ok = TRUE),
               max_candidates = whole_number(max_candidates, "max_candidates", null_ok = TRUE),
               summary = one_flag(summary, "summary"),
               format = one_string(format, "format"),
               keep_table = TRUE,
               progress = one_flag(progress, "progress"))
  if (!is.null(data) && !is.null(observed)) {
    refuse("observed", observed, "either data (respondents' answers) or observed (counts), not both")
  }
  if (!is.null(data)) {
    from <- answers_of(data, column)
    args$answers <- from$answers
    args$column <- from$column
  } else {
    if (!is.null(column)) refuse("column", column, "a column of data, which is not given")
    if (!is.null(observed)) args$observed <- whole_numbers(observed, "observed")
  }
  args
}
