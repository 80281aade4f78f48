# Full throttle from the motocross track's starting gate: the bike runs the
# whole start straight to the first turn (about 650 ft) without a crash.
source "$(dirname "$0")/ride_lib.sh"
ride start --track motocross --seconds 11 --do '0 throttle=1'
check start 'crashes == 0 && distance >= 640' "reaches the first turn upright"
finish
