# fish function for the korvo completions, in fish's vendor_functions.d, where fish looks when a
# completion first calls it.

# The serial ports that korvo-flash lists, their stable /dev/serial/by-id names first; a path
# that none of them begins with is completed as a file (a simulator's link in /tmp).
function __korvo_serial_ports
    set -l listing (korvo-flash ports 2>/dev/null)
    set -l ports (string match -r '^    (/.*)' -g -- $listing) (string match -r '^(/[^ ]+)' -g -- $listing)
    set -l token (string replace -r -- '^--[^=]*=' '' (commandline -ct))
    if string match -q -- "$token*" $ports
        printf '%s\n' $ports
    else
        __fish_complete_path $token
    end
end
