# fish completion for korvo-flash, in fish's vendor_completions.d, where fish looks when korvo-flash is
# first completed.

# __korvo_serial_ports, the ports offered, is in fish's vendor_functions.d.

# korvo-flash: a command first, then the options that it takes.
set -l commands update watch identify ports help
complete -c korvo-flash -f
complete -c korvo-flash -n "not __fish_seen_subcommand_from $commands" -a update -d 'program every named module'
complete -c korvo-flash -n "not __fish_seen_subcommand_from $commands" -a watch -d 'a production station'
complete -c korvo-flash -n "not __fish_seen_subcommand_from $commands" -a identify -d 'report each module\'s version'
complete -c korvo-flash -n "not __fish_seen_subcommand_from $commands" -a ports -d 'list the serial ports'
complete -c korvo-flash -n "not __fish_seen_subcommand_from $commands" -a help -d 'show the usage'
complete -c korvo-flash -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'show the usage'
complete -c korvo-flash -n "not __fish_seen_subcommand_from $commands" -l version -d 'show the version'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch identify" -l port -x -a '(__korvo_serial_ports)' -k -d 'a serial port'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch identify" -l ports-from -r -F -d 'more ports, one a line'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch identify" -l log -x -a '(__fish_complete_directories)' -d 'a traffic log per port'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch identify ports" -l json -d 'JSON Lines'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l image -r -F -d 'the firmware image'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l force -d 'update the same or a newer version'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l ask -d 'ask before updating'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l no-verify -d 'skip the version check after the restart'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l report -r -F -d 'a CSV line per module'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l station -x -d 'the station\'s name in every record'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l max-resends -x -d 'requests a pass may send again'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch" -l max-passes -x -d 'programming passes before failing'
complete -c korvo-flash -n "__fish_seen_subcommand_from watch" -l presence -x -a 'CTS DSR DCD' -d 'the fixture\'s presence line'
complete -c korvo-flash -n "__fish_seen_subcommand_from watch" -l status -x -d 'a status page over HTTP (ADDRESS:PORT)'
complete -c korvo-flash -n "__fish_seen_subcommand_from update watch identify ports" -l help -d 'show the usage'
