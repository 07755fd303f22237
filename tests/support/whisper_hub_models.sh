# Sourced by the scripts that take Whisper files from the Hugging Face hub: the published models
# the tests use, each as "<owner/model> <commit>". The weightless test models take their
# vocabularies from the first two and the trained test weights their weights, so both must name
# the same commits.
WHISPER_TINY_EN="openai/whisper-tiny.en 87c7102498dcde7456f24cfd30239ca606ed9063"
WHISPER_BASE="openai/whisper-base e37978b90ca9030d5170a5c07aadb050351a65bb"
WHISPER_SMALL_EN="openai/whisper-small.en e8727524f962ee844a7319d92be39ac1bd25655a"
