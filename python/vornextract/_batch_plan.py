"""Grouping inputs into tasks. A task costs the scheduler a roughly fixed
amount, while a small input takes about as little to extract: small inputs
go together so that scheduling stays below a tenth of the work, and groups
stay small enough to spread over every worker and to be cheap to rerun."""

import os

# Measured with vornextract._batch_bench and a loop of empty tasks on a
# local cluster: one small input costs a running worker 3 to 8 ms to extract
# and publish, one task costs the scheduler and the transport 7 to 10 ms.
SECONDS_PER_INPUT = 0.005
BYTES_PER_SECOND = 100e6
SECONDS_PER_TASK = 0.01

# Scheduling below a tenth of the work: a group holds ten times a task's cost.
SMALLEST_GROUP_SECONDS = 10 * SECONDS_PER_TASK
# Long enough to cost little, short enough that a retry repeats little and
# the progress line moves.
LARGEST_GROUP_SECONDS = 2.0
# Tasks per worker that let the scheduler balance uneven groups.
TASKS_PER_WORKER = 4


def estimated_seconds(path):
    try:
        size = 0 if os.path.isdir(path) else os.stat(path).st_size
    except OSError:
        size = 0
    return SECONDS_PER_INPUT + size / BYTES_PER_SECOND


def group_seconds(total_seconds, workers):
    """How much estimated work one group holds."""
    balanced = total_seconds / (TASKS_PER_WORKER * max(workers, 1))
    return min(max(balanced, SMALLEST_GROUP_SECONDS), LARGEST_GROUP_SECONDS)


def group(jobs, workers, estimate=None):
    """The jobs in order, cut into consecutive groups; an input that alone
    reaches the group's size is a group of its own."""
    estimate = estimate or (lambda job: estimated_seconds(job.path))
    costs = [estimate(job) for job in jobs]
    limit = group_seconds(sum(costs), workers)
    groups, current, current_cost = [], [], 0.0
    for job, cost in zip(jobs, costs):
        if current and current_cost + cost > limit:
            groups.append(current)
            current, current_cost = [], 0.0
        current.append(job)
        current_cost += cost
    if current:
        groups.append(current)
    return groups
