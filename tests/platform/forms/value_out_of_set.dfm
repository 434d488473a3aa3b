object ValueOutOfSet: TValueOutOfSet
  BorderStyle = bsRounded
end
