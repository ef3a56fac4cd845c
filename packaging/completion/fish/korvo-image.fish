# fish completion for korvo-image, in fish's vendor_completions.d, where fish looks when korvo-image is
# first completed.

# korvo-image: pack firmware (Intel HEX), inspect and unpack images.
set -l image_commands pack inspect unpack
complete -c korvo-image -n "not __fish_seen_subcommand_from $image_commands" -f -a pack -d 'pack Intel HEX into an image'
complete -c korvo-image -n "not __fish_seen_subcommand_from $image_commands" -f -a inspect -d 'show what an image holds'
complete -c korvo-image -n "not __fish_seen_subcommand_from $image_commands" -f -a unpack -d 'write an image\'s firmware as Intel HEX'
complete -c korvo-image -n "not __fish_seen_subcommand_from $image_commands" -s h -l help -d 'show the usage'
complete -c korvo-image -n "not __fish_seen_subcommand_from $image_commands" -l version -d 'show the version'
complete -c korvo-image -n "__fish_seen_subcommand_from pack unpack" -s o -l output -r -F -d 'the file to write'
complete -c korvo-image -n "__fish_seen_subcommand_from pack" -l version -x -d 'the image\'s version text, "125 EN"'
complete -c korvo-image -n "__fish_seen_subcommand_from pack" -l build-time -x -d 'seconds since 1970'
complete -c korvo-image -n "__fish_seen_subcommand_from pack" -l seed -x -d 'the seed of the record keys'
