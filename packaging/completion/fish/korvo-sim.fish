# fish completion for korvo-sim, in fish's vendor_completions.d, where fish looks when korvo-sim is
# first completed.

# __korvo_serial_ports, the ports offered, is in fish's vendor_functions.d.

# korvo-sim: a simulated module.
complete -c korvo-sim -f
complete -c korvo-sim -l version -x -d 'the version the module reports (X.YZ); alone, the program\'s'
complete -c korvo-sim -l no-firmware -d 'start in the loader'
complete -c korvo-sim -l timing -x -a 'real fast' -d 'the wire\'s timing or none'
complete -c korvo-sim -l status -x -d 'the status byte'
complete -c korvo-sim -l seed -x -d 'the seed of the faults'
complete -c korvo-sim -l dump-flash -r -F -d 'write both banks to FILE'
complete -c korvo-sim -l log -r -F -d 'a line per frame'
complete -c korvo-sim -l link -r -F -d 'a symbolic link to the device'
complete -c korvo-sim -l device -x -a '(__korvo_serial_ports)' -k -d 'a serial device instead of a pseudo-terminal'
complete -c korvo-sim -l silent -d 'never answer'
complete -c korvo-sim -l drop -x -d 'lose an answer with probability P'
complete -c korvo-sim -l corrupt -x -d 'flip a bit of an answer with probability P'
complete -c korvo-sim -l noise -x -d 'a random byte ahead of an answer with probability P'
complete -c korvo-sim -l ff-noise -x -d 'FF bytes ahead of an answer with probability P'
complete -c korvo-sim -l line-damage -x -d 'damage chunks both ways with probability P'
complete -c korvo-sim -l lose-answer -x -d 'lose the answer to the Nth record, once'
complete -c korvo-sim -l stall-after -x -d 'hang after N records'
complete -c korvo-sim -l hangup-after -x -d 'cut the line after N records'
complete -c korvo-sim -l restart-after -x -d 'restart after N records'
complete -c korvo-sim -l erase-ms -x -d 'the time to erase a bank'
complete -c korvo-sim -s h -l help -d 'show the usage'
