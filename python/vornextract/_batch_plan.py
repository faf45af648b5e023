"""Cutting the inputs into tasks by their bytes. A task costs the scheduler
a roughly fixed amount, while a small input takes about as little to
extract: small inputs go together so that scheduling stays below a tenth of
the work. The largest inputs go first, and each group holds a share of the
work still to be cut, so that groups shrink toward the end: the last tasks
to finish are short ones and every worker ends at about the same time,
whatever the estimate got wrong."""

# Measured with vornextract._batch_bench: one small input costs a worker
# about 0.2 to 0.3 ms to extract and write, large ones about 10 ms per MB;
# an empty task costs the scheduler and the transport about 1 to 2 ms.
SECONDS_PER_INPUT = 0.0003
BYTES_PER_SECOND = 100e6
SECONDS_PER_TASK = 0.002

# Scheduling below a tenth of the work: a group holds ten times a task's cost.
SMALLEST_GROUP_SECONDS = 10 * SECONDS_PER_TASK
# Long enough to cost little, short enough that a retry repeats little and
# the progress line moves.
LARGEST_GROUP_SECONDS = 2.0
# A group holds at most this fraction of a worker's share of the work still
# to be cut. With groups of one size instead, the workers' last groups of
# small inputs ended up to a tenth of a run apart.
TASKS_PER_WORKER = 4


def estimated_seconds(size):
    return SECONDS_PER_INPUT + size / BYTES_PER_SECOND


def group_seconds(remaining_seconds, workers):
    """How much estimated work the next group holds."""
    share = remaining_seconds / (TASKS_PER_WORKER * max(workers, 1))
    return min(max(share, SMALLEST_GROUP_SECONDS), LARGEST_GROUP_SECONDS)


def group(jobs, workers, size_of, largest_bytes=None):
    """The jobs, largest first, cut into groups that shrink with the work
    still to be cut; an input that alone reaches a group's work or
    largest_bytes is a group of its own. size_of gives a job's bytes."""
    sized = sorted(((size_of(job), position, job) for position, job in enumerate(jobs)),
                   key=lambda item: (-item[0], item[1]))
    remaining = sum(estimated_seconds(size) for size, _, _ in sized)
    limit = group_seconds(remaining, workers)
    groups, current, current_cost, current_bytes = [], [], 0.0, 0
    for size, _, job in sized:
        cost = estimated_seconds(size)
        too_many_bytes = largest_bytes is not None and current_bytes + size > largest_bytes
        if current and (current_cost + cost > limit or too_many_bytes):
            groups.append(current)
            remaining -= current_cost
            limit = group_seconds(remaining, workers)
            current, current_cost, current_bytes = [], 0.0, 0
        current.append(job)
        current_cost += cost
        current_bytes += size
    if current:
        groups.append(current)
    return groups
